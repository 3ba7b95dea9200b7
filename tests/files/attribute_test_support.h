// Extended attributes and POSIX ACLs of test files on Linux, set and read
// through the system calls themselves, so the tests need no acl or attr tools.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// One entry of a POSIX ACL: `tag` as the kernel numbers them (the constants
// below), `perms` read 4, write 2, execute 1, and the user or group id for
// named entries.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perms;
    std::uint32_t id = 0xFFFFFFFFu;
};
inline constexpr std::uint16_t kAclUserObj = 0x01;
inline constexpr std::uint16_t kAclUser = 0x02;
inline constexpr std::uint16_t kAclGroupObj = 0x04;
inline constexpr std::uint16_t kAclGroup = 0x08;
inline constexpr std::uint16_t kAclMask = 0x10;
inline constexpr std::uint16_t kAclOther = 0x20;

// The value of system.posix_acl_access or system.posix_acl_default for
// `entries`, which must come in the kernel's order (by tag, then id).
std::string acl_value(const std::vector<AclEntry>& entries);

// Sets one attribute on `path` (no link followed); false with errno on failure.
bool set_attribute(const std::filesystem::path& path, const std::string& name,
                   const std::string& value);

// Every extended attribute of `path` (no link followed) that the caller may
// read, by name.
std::map<std::string, std::string> attributes_of(const std::filesystem::path& path);

// Empty when the file system holding `folder` keeps user attributes and ACLs;
// else why not, for a skip message.
std::string attribute_support(const std::filesystem::path& folder);
