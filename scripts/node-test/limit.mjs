// Loaded with `node --import` into every test file's process: gives each test and hook of node's test
// runner its own time limit (NODE_TEST_LIMIT_MS, by default 120 s on four cores or more, longer on fewer)
// unless it sets one. Node 20 applies `--test-timeout` to a whole file, so a test that hangs would take its
// file down with it and be reported by the file's name only; with a limit of its own it fails by its own
// name, and the file goes on.
import { createRequire, syncBuiltinESMExports } from 'node:module';
import { availableParallelism } from 'node:os';

const nodeTest = createRequire(import.meta.url)('node:test');
// With fewer cores the browser files run two side by side on what there is (a browser, the program, the
// account service and a build of a test page each), and a sound test takes that much longer: the limit
// grows as the cores this process may use shrink, so it still only catches a test that hangs.
const limit = Number(process.env.NODE_TEST_LIMIT_MS) || 120_000 * Math.max(1, 4 / availableParallelism());

// test/it take (name?, options?, fn?): the options object is added or completed.
function limited(define) {
  const wrapped = (...args) => {
    const at = args.findIndex((a) => a !== null && typeof a === 'object');
    if (at === -1) args.splice(typeof args[0] === 'function' ? 0 : 1, 0, { timeout: limit });
    else if (args[at].timeout === undefined) args[at] = { ...args[at], timeout: limit };
    return define(...args);
  };
  for (const variant of ['skip', 'todo', 'only']) if (define[variant]) wrapped[variant] = limited(define[variant]);
  return wrapped;
}

for (const name of ['test', 'it']) nodeTest[name] = limited(nodeTest[name]);
for (const name of ['before', 'after', 'beforeEach', 'afterEach']) {
  const hook = nodeTest[name];
  nodeTest[name] = (fn, options) => hook(fn, { timeout: limit, ...options });
}
syncBuiltinESMExports();
