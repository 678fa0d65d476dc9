import { createApp } from './app.js';

const root = document.getElementById('app');
if (!root) throw new Error('App root not found');
createApp(root).start();
