// Counts the calls of the C library's rand made in this test program (the
// library's code included), to show that an estimate draws none.
#pragma once

namespace randprobe {
long calls();
}  // namespace randprobe
