#pragma once

namespace norvane::ipcapture {

// Root of every object the library hands out for deletion: the exported
// destroyers delete through this slot-0 destructor, whatever the object is.
class IDeletable {
public:
    virtual ~IDeletable() = default;
};

}  // namespace norvane::ipcapture
