#include "lib/run.hpp"

#include "platform/data_dir.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::lib {

int run(int /*argc*/, char** /*argv*/) {
    log::ignore_sigpipe();
    auto data_dir = platform::resolve_data_dir();
    if (!data_dir) {
        log::err_line(texts::data_dir_unresolved(data_dir.error()));
        return 101;
    }
    platform::create_data_dir(*data_dir);
    return 0;
}

}  // namespace qv::lib
