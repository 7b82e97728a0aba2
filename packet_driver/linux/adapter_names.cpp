// PacketGetAdapterNames for Linux: the machine's network interfaces, read
// with if_nameindex and SIOCGIFFLAGS, ordered and written as a name list.
#include "packet_driver/linux/adapter_names.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "packet_driver/linux/any_device.h"
#include "packet_driver/linux/unique_fd.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {
namespace {

// 0: up, running, not loopback; 1: loopback that is up; 2: the rest.
int group_of(unsigned flags) {
    const bool up = (flags & IFF_UP) != 0;
    const bool loopback = (flags & IFF_LOOPBACK) != 0;
    if (up && (flags & IFF_RUNNING) && !loopback) return 0;
    if (up && loopback) return 1;
    return 2;
}

struct name_index_freer {
    void operator()(struct ::if_nameindex* list) const { ::if_freenameindex(list); }
};

}  // namespace

std::vector<std::string> ordered_adapter_names(std::vector<interface_entry> interfaces) {
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const interface_entry& a, const interface_entry& b) {
                         const int ga = group_of(a.flags);
                         const int gb = group_of(b.flags);
                         return ga != gb ? ga < gb : a.index < b.index;
                     });
    std::vector<std::string> names;
    names.reserve(interfaces.size() + 1);
    bool any_listed = false;
    for (auto& entry : interfaces) {
        if (!any_listed && group_of(entry.flags) != 0) {
            names.emplace_back(any_device_name);
            any_listed = true;
        }
        names.push_back(std::move(entry.name));
    }
    if (!any_listed) names.emplace_back(any_device_name);
    return names;
}

bool write_adapter_list(const std::vector<std::string>& names, void* buffer, std::uint32_t capacity,
                        bool wide) {
    if (capacity == 0) return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const std::size_t width = wide ? 2 : 1;
    // memcpy keeps the 16-bit stores free of any alignment demand on `buffer`.
    auto put = [&](std::size_t at, unsigned char c) {
        const char16_t wide_char = c;
        if (wide)
            std::memcpy(bytes + at * width, &wide_char, width);
        else
            bytes[at] = c;
    };
    std::size_t used = 0;
    for (const std::string& name : names) {
        // The name, its terminator, and the list's final zero must all fit.
        if (name.empty() || used + name.size() + 2 > capacity) continue;
        for (const char c : name) put(used++, static_cast<unsigned char>(c));
        put(used++, 0);
    }
    put(used, 0);
    return true;
}

std::vector<interface_entry> machine_interfaces() {
    std::vector<interface_entry> interfaces;
    const std::unique_ptr<struct ::if_nameindex, name_index_freer> list(::if_nameindex());
    if (!list) return interfaces;
    // Any datagram socket answers SIOCGIFFLAGS for every interface of the
    // network namespace.
    const unique_fd sock = above_standard_streams(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    for (const struct ::if_nameindex* i = list.get(); i->if_index != 0 && i->if_name; ++i) {
        ::ifreq request{};
        std::strncpy(request.ifr_name, i->if_name, IFNAMSIZ - 1);
        unsigned flags = 0;
        if (sock.is_open() && ::ioctl(sock.get(), SIOCGIFFLAGS, &request) == 0)
            flags = static_cast<unsigned short>(request.ifr_flags);
        interfaces.push_back({i->if_name, i->if_index, flags});
    }
    return interfaces;
}

}  // namespace linux_driver

driver_bool PacketGetAdapterNames(void* buffer, std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return 0;
    const bool list_8bit = is_9x_family(GetVersion());
    const auto names = linux_driver::ordered_adapter_names(linux_driver::machine_interfaces());
    return linux_driver::write_adapter_list(names, buffer, *length, !list_8bit) ? 1 : 0;
}

}  // namespace drivercap
