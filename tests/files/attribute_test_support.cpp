#include "attribute_test_support.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <fstream>

std::string acl_value(const std::vector<AclEntry>& entries) {
    std::string value;
    const auto put = [&](std::uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // the format's version
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.perms, 2);
        put(entry.id, 4);
    }
    return value;
}

bool set_attribute(const std::filesystem::path& path, const std::string& name,
                   const std::string& value) {
    return lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::map<std::string, std::string> attributes_of(const std::filesystem::path& path) {
    std::map<std::string, std::string> attributes;
    std::string names(65536, '\0');
    const ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
    if (length <= 0) return attributes;
    names.resize(static_cast<std::size_t>(length));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value(65536, '\0');
        const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0) continue;
        value.resize(static_cast<std::size_t>(got));
        attributes[name] = value;
    }
    return attributes;
}

std::string attribute_support(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / ".attribute-probe";
    std::ofstream(probe) << "probe";
    std::string why;
    if (!set_attribute(probe, "user.probe", "1")) {
        why = "the file system of " + folder.string() +
              " keeps no user extended attributes: " + std::strerror(errno);
    } else if (!set_attribute(probe, "system.posix_acl_access",
                              acl_value({{kAclUserObj, 6}, {kAclUser, 4, 1234},
                                         {kAclGroupObj, 4}, {kAclMask, 4}, {kAclOther, 0}}))) {
        why = "the file system of " + folder.string() + " keeps no POSIX ACLs: " +
              std::strerror(errno);
    }
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return why;
}
