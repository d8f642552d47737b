// The key queue of the console's state.
#include "core/console_state.h"

namespace appgen::console {

bool KeyQueue::Push(std::uint8_t code, bool glyph) {
    if (count_ == kCapacity) return false;
    codes_[(head_ + count_) % kCapacity] = KeyPress{code, glyph};
    ++count_;
    return true;
}

KeyPress KeyQueue::Pop() {
    const KeyPress code = codes_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return code;
}

}  // namespace appgen::console
