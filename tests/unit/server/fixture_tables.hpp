// Tables generated at build time from web_fixture/, the way the program's own are from the front end.
#pragma once

#include "server/assets.hpp"
#include "server/desktop_assets.hpp"

namespace qv::server::fixture {
extern const AssetTable WEB_ASSETS;
extern const DesktopAssets DESKTOP_ASSETS;
}  // namespace qv::server::fixture
