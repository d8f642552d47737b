// Handles close their descriptors.
#include "system/handle.h"

#include <unistd.h>

namespace appgen {

// Closes its own descriptor first, then empties `other`, so that only one handle closes the
// descriptor taken.
Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        owned_ = other.owned_;
        other.fd_ = -1;
    }
    return *this;
}

void Handle::Close() {
    if (fd_ >= 0 && owned_) ::close(fd_);
    // Emptied even when borrowed.
    fd_ = -1;
}

}  // namespace appgen
