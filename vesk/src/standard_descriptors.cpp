#include "standard_descriptors.hpp"

#include <fcntl.h>
#include <poll.h>

namespace vesk {

void open_standard_descriptors() {
    // One call asks about all three: poll() marks a closed descriptor POLLNVAL.
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(standard, 3, 0) < 0) {
        return;
    }
    for (const pollfd& descriptor : standard) {
        // open() returns the lowest free descriptor: the closed ones, in order.
        if ((descriptor.revents & POLLNVAL) != 0 && ::open("/dev/null", O_RDWR) < 0) {
            return;
        }
    }
}

}  // namespace vesk
