// new_handle and delete_handle, the one owner of a handle's memory. The
// backend fixture releases every live handle with pcap_close_adapter and
// delete_handle, as a program without the core does; leaks show in the
// sanitizer build's leak check.
#include <cstdlib>

#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

TEST(HandleMemory, NewHandleStartsWithoutAdapterOrChoice) {
    char error_text[PCAP_ERRBUF_SIZE] = "untouched";
    pcap_t* handle = new_handle(error_text);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->descriptor, -1);
    EXPECT_EQ(handle->link_type, 0);
    EXPECT_EQ(handle->chosen_link_type, -1);
    EXPECT_EQ(handle->buffer, nullptr);
    EXPECT_EQ(handle->filter.bf_insns, nullptr);
    EXPECT_STREQ(handle->error_text, "");
    EXPECT_STREQ(error_text, "untouched");
    delete_handle(handle);
}

// Whatever a handle owns in memory goes with it: its buffer and the
// instructions of its filter, both from the C library's allocator.
TEST(HandleMemory, DeleteHandleFreesTheBufferTheFilterAndTheHandle) {
    pcap_t* handle = new_handle(nullptr);
    ASSERT_NE(handle, nullptr);
    handle->buffer = static_cast<unsigned char*>(std::malloc(user_buffer_size));
    handle->filter = {2, static_cast<::bpf_insn*>(std::calloc(2, sizeof(::bpf_insn)))};
    delete_handle(handle);
    delete_handle(nullptr);
}

}  // namespace
}  // namespace drivercap::testing
