// The look check on a screen of 1366x768 pixels at scale 1 (a common laptop).

#include "lookvariant.h"

const looktest::Variant &looktest::variant()
{
    static const Variant screen{1366, 768, 1};
    return screen;
}

namespace {
[[maybe_unused]] const bool applied = looktest::apply(looktest::variant());
} // namespace
