import { readFileSync } from 'node:fs';

// A table of rule cases that the page and the command line both run: tests/rule-cases/<name>.json
// in the repository, beside the ui folder.
export function ruleCases(name) {
  return JSON.parse(readFileSync(new URL(`../../../tests/rule-cases/${name}.json`, import.meta.url), 'utf8'));
}
