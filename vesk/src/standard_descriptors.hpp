#pragma once
// The standard descriptors, made safe before anything else is opened.

namespace vesk {

// Opens /dev/null on whichever of the descriptors 0, 1 and 2 is closed, so that no file
// the tool opens later becomes its standard error or output.
void open_standard_descriptors();

}  // namespace vesk
