import { createApp } from './app.js';
import { trimFontFamilies } from './fonts.js';

const root = document.getElementById('app');
if (!root) throw new Error('App root not found');
trimFontFamilies(document);
createApp(root).start();
