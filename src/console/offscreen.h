// Drawing that nobody watches: runs drawing code on a console of its own, with
// no keyboard and no terminal, and hands back the screen it made. For the
// staff's views of an application and for measuring frames.
#pragma once

#include <functional>

#include "core/types.h"

namespace appgen {

ScreenBuffer DrawOffscreen(const std::function<void()>& draw);
// The same, and how the screen's switch for bit 7 was left (SetBrightBackgrounds).
ScreenBuffer DrawOffscreen(const std::function<void()>& draw, bool& bright_backgrounds);

}  // namespace appgen
