// A reporter for node's test runner that writes one line per test as it ends, so that a run cut off in the
// middle still names what it finished:
//   pass<TAB>name        a test that passed
//   fail<TAB>name<TAB>why  anything else: failed, timed out, cancelled, skipped or todo
// and a last line "end" when the runner finished. Names are "suite › test". A suite or a test with subtests
// counts through its subtests; it counts by itself only when it did not pass and none of them failed (a file
// that crashed before its first test, a suite whose body threw, a skipped suite).
import { relative } from 'node:path';

export default async function* results(source) {
  const children = []; // per nesting level: [results since the last parent, failures among them]
  const names = [];
  for await (const event of source) {
    if (event.type === 'test:start') {
      names[event.data.nesting] = event.data.name;
      continue;
    }
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { nesting, name, skip, todo, details } = event.data;
    const [count = 0, failures = 0] = children[nesting + 1] ?? [];
    children[nesting + 1] = [0, 0];
    let why = '';
    if (event.type === 'test:fail') why = details?.error?.failureType ?? 'fail';
    else if (skip !== undefined && skip !== false) why = `skip${typeof skip === 'string' ? ` (${skip})` : ''}`;
    else if (todo !== undefined && todo !== false) why = 'todo';
    const [seen = 0, failed = 0] = children[nesting] ?? [];
    children[nesting] = [seen + 1, failed + (why ? 1 : 0)];
    if (count > 0 && (!why || failures > 0)) continue;
    if (details?.type === 'suite' && (count > 0 || !why)) continue;
    const path = [...names.slice(0, nesting), name].map((n) => (n.startsWith('/') ? relative(process.cwd(), n) : n));
    yield why ? `fail\t${path.join(' › ')}\t${why}\n` : `pass\t${path.join(' › ')}\n`;
  }
  yield 'end\n';
}
