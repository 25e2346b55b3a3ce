// Recording stand-in for the trash. Line: "trash empty".
#pragma once

#include "platform/fake/recorder.hpp"
#include "platform/trash.hpp"

namespace qv::platform {

class FakeTrash final : public Trash, public Recorder {
  public:
    using Recorder::Recorder;

    Outcome empty() override { return record("trash empty"); }
};

}  // namespace qv::platform
