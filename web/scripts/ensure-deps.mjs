// Runs `npm ci` when node_modules was not installed from the current lock file, and records the lock it
// installed, so that builds after it (in any build tree) skip the install.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const web = join(import.meta.dirname, '..');
const lock = join(web, 'package-lock.json');
const installed = join(web, 'node_modules', '.installed-lock.json');

const [major, minor] = process.versions.node.split('.').map(Number);
if (major < 20 || (major === 20 && minor < 19)) {
  console.error(`ensure-deps: hace falta Node 20.19 o posterior (hay ${process.versions.node})`);
  process.exit(1);
}

if (existsSync(installed) && readFileSync(installed).equals(readFileSync(lock))) process.exit(0);
execFileSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: web, stdio: 'inherit' });
copyFileSync(lock, installed);
