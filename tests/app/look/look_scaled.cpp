// The look check on a screen of 1920x1080 pixels at scale 2.

#include "lookvariant.h"

const looktest::Variant &looktest::variant()
{
    static const Variant screen{1920, 1080, 2};
    return screen;
}

namespace {
[[maybe_unused]] const bool applied = looktest::apply(looktest::variant());
} // namespace
