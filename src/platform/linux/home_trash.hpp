// The user's trash folder by the freedesktop.org rules: $XDG_DATA_HOME/Trash (~/.local/share/Trash), with
// the trashed items in files/ and a .trashinfo record for each in info/. Emptied by deleting both
// directly: the desktop's own "gio trash --empty" needs a running gvfs and reports success without it.
#pragma once

#include "platform/trash.hpp"

namespace qv::platform {

class HomeTrash final : public Trash {
  public:
    // The folder is found at each call, from the environment of that moment.
    Outcome empty() override;
};

}  // namespace qv::platform
