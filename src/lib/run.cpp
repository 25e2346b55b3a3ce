#include "lib/run.hpp"

#include <cstdlib>

#include "content/prepare_database.hpp"
#include "platform/data_dir.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/texts.hpp"

namespace qv::lib {
namespace {

[[noreturn]] void fatal(std::string_view message) {
    log::err_line(message);
    // Threads of the run time and the database may still be running: end without tearing them down.
    std::_Exit(101);
}

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
    log::ignore_sigpipe();

    auto data_dir = platform::resolve_data_dir();
    if (!data_dir) fatal(texts::data_dir_unresolved(data_dir.error()));
    platform::create_data_dir(*data_dir);  // a failure here shows up as a database failure below
    const auto db_path = (*data_dir / "velmoran.db").string();

    Runtime runtime;
    auto pool = run_sync(runtime.executor(), content::prepare_database(db_path));
    if (!pool) fatal(pool.error());

    // The desktop shell and the phone server are not part of this build yet: start-up ends here.
    std::_Exit(0);
}

}  // namespace qv::lib
