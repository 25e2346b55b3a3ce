// Starting the local cluster again applies each script at most once, and refuses an edited one.
// Runs against the cluster of this test run (ACCOUNT_HOME), from a copy of the repository's scripts.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { appendFile, cp, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pool } from './db.js';

const repo = join(import.meta.dirname, '..', '..', '..');
let copy;

before(async () => {
  copy = await mkdtemp(join(tmpdir(), 'apply-once-'));
  await cp(join(repo, 'scripts', 'account-service'), join(copy, 'scripts', 'account-service'));
  await cp(join(repo, 'account', 'local-platform'), join(copy, 'account', 'local-platform'), { recursive: true });
  await cp(join(repo, 'account', 'migrations'), join(copy, 'account', 'migrations'), { recursive: true });
});
after(async () => {
  await rm(copy, { recursive: true, force: true });
  await pool.end();
});

function start(root) {
  const run = spawnSync(join(root, 'scripts', 'account-service'), ['start', '--db-only'], {
    env: { ...process.env },
    encoding: 'utf8',
  });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

async function tableExists(name) {
  const { rows } = await pool.query('select to_regclass($1) is not null as present', [`public.${name}`]);
  return rows[0].present;
}

describe('scripts applied once', () => {
  it('a second start applies nothing again', () => {
    const run = start(repo);
    assert.equal(run.status, 0, run.err);
    assert.doesNotMatch(run.out, /Aplicando/);
  });

  it('a new migration is applied once, an edited one stops the start, a broken one leaves no trace', async () => {
    const probe = `apply_once_${randomBytes(6).toString('hex')}`;
    const added = `account/migrations/9001_${probe}.sql`;
    await writeFile(join(copy, added), `create table public.${probe} (id integer);\n`);

    let run = start(copy);
    assert.equal(run.status, 0, run.err);
    assert.deepEqual(run.out.match(/Aplicando .*/g), [`Aplicando ${added}…`]);
    assert.ok(await tableExists(probe));

    run = start(copy);
    assert.equal(run.status, 0, run.err);
    assert.doesNotMatch(run.out, /Aplicando/);

    await appendFile(join(copy, added), '-- edited after release\n');
    run = start(copy);
    assert.equal(run.status, 1);
    assert.match(run.err, new RegExp(`${added} ya se aplicó y el archivo ha cambiado`));

    const broken = `account/migrations/9002_${probe}.sql`;
    await writeFile(join(copy, added), `create table public.${probe} (id integer);\n`);
    await writeFile(join(copy, broken), `create table public.${probe}_b (id integer);\nselect no_such_function();\n`);
    for (let attempt = 0; attempt < 2; attempt++) {
      run = start(copy);
      assert.equal(run.status, 1);
      assert.match(run.err, new RegExp(`no se pudo aplicar ${broken}`));
      assert.equal(await tableExists(`${probe}_b`), false);
    }
  });
});
