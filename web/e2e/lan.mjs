// A phone on another host of the network, made inside the test's own (loopback-only) namespace: a second
// network namespace joined to this one by a veth pair, with test addresses only: this side is the PC at
// 198.51.100.1, the other the phone at 198.51.100.2 (TEST-NET-2; the hub probes its default route towards
// TEST-NET-1, which must stay unrouted here). Neither side has a default route, so nothing can leave for
// any other address. Chromium started through `launchBrowser` lives on the phone's side.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, chromiumPath, tempDir } from './harness.mjs';

const run = promisify(execFile);

export const PC_ADDRESS = '198.51.100.1';
export const PHONE_ADDRESS = '198.51.100.2';
const PREFIX = 24;

export async function makePhoneHost() {
  // The phone's namespace lives as long as this process that holds it.
  const holder = spawn('unshare', ['--net', '--', 'sleep', 'infinity'], { stdio: 'ignore' });
  await new Promise((ok, fail) => {
    holder.once('spawn', ok);
    holder.once('error', fail);
  });
  const inPhone = (...command) => run('nsenter', ['--target', String(holder.pid), '--net', '--', ...command]);
  const stop = async () => {
    await run('ip', ['link', 'del', 'qv-pc']).catch(() => {});
    holder.kill('SIGKILL');
  };
  const folder = tempDir('qv-phone-host-');
  try {
    // The namespace exists once unshare has exec'd sleep: until then the holder's net namespace is ours.
    const own = await run('readlink', ['/proc/self/ns/net']);
    for (let i = 0; ; i++) {
      const theirs = await run('readlink', [`/proc/${holder.pid}/ns/net`]);
      if (theirs.stdout !== own.stdout) break;
      if (i > 200) throw new Error('the phone namespace did not appear');
      await new Promise((ok) => setTimeout(ok, 10));
    }
    await run('ip', ['link', 'add', 'qv-pc', 'type', 'veth', 'peer', 'name', 'qv-phone', 'netns', String(holder.pid)]);
    await run('ip', ['addr', 'add', `${PC_ADDRESS}/${PREFIX}`, 'dev', 'qv-pc']);
    await run('ip', ['link', 'set', 'qv-pc', 'up']);
    await inPhone('ip', 'link', 'set', 'lo', 'up');
    await inPhone('ip', 'addr', 'add', `${PHONE_ADDRESS}/${PREFIX}`, 'dev', 'qv-phone');
    await inPhone('ip', 'link', 'set', 'qv-phone', 'up');
  } catch (error) {
    await stop();
    folder.remove();
    throw error;
  }

  // Chromium through nsenter: the browser and every process it starts use the phone's network.
  const wrapper = join(folder.dir, 'chromium-on-the-phone');
  writeFileSync(wrapper, `#!/bin/sh\nexec nsenter --target ${holder.pid} --net -- ${JSON.stringify(chromiumPath())} "$@"\n`);
  chmodSync(wrapper, 0o755);

  return {
    pid: holder.pid,
    inPhone,
    launchBrowser: () => chromium.launch({ executablePath: wrapper, headless: true, args: CHROMIUM_ARGS }),
    async stop() {
      await stop();
      folder.remove();
    },
  };
}
