#include "Utils/utils.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Utils/security_check.h"

namespace {

constexpr size_t READ_BUFFER_SIZE = 1048576;
constexpr size_t READ_SIZE_LIMIT_MIB = 1;

template <typename Json>
std::string Dump(const Json& doc, int indent)
{
    try {
        return doc.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        printf("Json data error.\n");
        TLOG_NAMED(Common::LEVEL_ERROR, "SecurityDump") << "Json data error.";
        return "";
    }
}

}  // namespace

int SizeToInt32(size_t value, int32_t& out)
{
    if (value > static_cast<size_t>(INT32_MAX)) {
        return RESULT_GENERAL_FAILURE;
    }
    out = static_cast<int32_t>(value);
    return RESULT_OK;
}

int IntToUint32(int value, uint32_t& out)
{
    if (value < 0) {
        return RESULT_GENERAL_FAILURE;
    }
    out = static_cast<uint32_t>(value);
    return RESULT_OK;
}

int ReadFileToString(const std::string& fileName, std::string& content)
{
    if (!CheckFileSecurity(fileName, READ_SIZE_LIMIT_MIB, true, true)) {
        return RESULT_GENERAL_FAILURE;
    }
    const int fd = SafeOpen(fileName, O_RDONLY);
    if (fd < 0) {
        TLOG_ERROR << "Failed to open the config file.";
        return RESULT_GENERAL_FAILURE;
    }
    std::vector<char> buffer(READ_BUFFER_SIZE, 0);
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) == buffer.size()) {
        TLOG_ERROR << "Failed to read the config file.";
        close(fd);
        return RESULT_GENERAL_FAILURE;
    }
    content.assign(buffer.data(), static_cast<size_t>(n));
    close(fd);
    if (content.empty()) {
        TLOG_ERROR << "File is empty, fileName: " << fileName;
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

bool MakeParentDirectories(const std::string& path, int depth,
                           const std::function<void(const std::string&)>& created)
{
    if (depth <= 0) {
        return false;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return true;
    }
    const std::string parent = path.substr(0, slash);
    if (parent.empty() || PathExists(parent)) {
        return true;
    }
    if (!MakeParentDirectories(parent, depth - 1, created) || mkdir(parent.c_str(), 0700) != 0) {
        return false;
    }
    if (created) {
        created(parent);
    }
    return true;
}

std::string GetArch()
{
    struct utsname info {};
    const int ret = uname(&info);
    if (ret != 0) {
        TLOG_ERROR << "Failed to get system info. ret = " << ret;
        return "";
    }
    return info.machine;
}

std::string FormatCompactTime(const std::tm& local)
{
    char text[32] = {0};
    if (strftime(text, sizeof(text), "%Y%m%d-%H:%M:%S", &local) == 0) {
        return "";
    }
    return text;
}

std::string GetCurrentTimeString()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    return FormatCompactTime(local);
}

std::string SecurityDump(const nlohmann::json& doc, const int& indent)
{
    return Dump(doc, indent);
}

std::string SecurityDump(const nlohmann::ordered_json& doc, const int& indent)
{
    return Dump(doc, indent);
}

std::string SecurityDumpValue(const nlohmann::ordered_json& doc, const int& indent)
{
    return Dump(doc, indent);
}
