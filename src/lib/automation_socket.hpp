// The automation socket of test builds: integration tests drive the desktop command table and watch the
// events to the web views through it, as a page would. Absent from release builds.
//
// With VELMORAN_AUTOMATION_SOCKET=<path> set, the program listens on that Unix socket (mode 0600; only
// peers of our own user are served) for JSON lines {"id":N,"cmd":"<name>","args":{…}}, runs each through
// the same bridge as a page's call and answers {"id":N,"ok":true,"value":…} or
// {"id":N,"ok":false,"error":"…"}; optional "window" and "url" members attribute a call to that window
// and page (by default it comes from the socket itself, which no window's grants cover), so tests can
// exercise what each page may do; {"id":N,"tray":"<item id>"} chooses a tray menu item (answered
// {"id":N,"ok":true,"value":null} once it is queued); {"id":N,"eval":"<expression>","window":"<label>"}
// evaluates the expression in that window's page (default "main") and answers its value as JSON; every
// event emitted to the web views is written as
// {"event":"<name>","payload":…}.
#pragma once

namespace qv {
class Runtime;
namespace platform {
class LinuxPlatform;
}
namespace shell {
class Shell;
}
}  // namespace qv

namespace qv::lib {

// True in a test build with the socket's path set in the environment.
bool automation_enabled();

// Starts listening; failures are reported on standard error and leave the program running without it.
void start_automation_socket(shell::Shell& shell, Runtime& runtime, platform::LinuxPlatform& os);

}  // namespace qv::lib
