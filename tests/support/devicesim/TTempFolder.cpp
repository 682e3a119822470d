/*
 * Creates a uniquely named folder under the temp folder on construction and removes it, with all
 * its contents, on destruction.
 */
#include "tests/support/devicesim/TTempFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

TTempFolder::TTempFolder(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    // mkdtemp fills in the six X's of the string in place and creates the folder.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temp folder from " + pattern);
    FPath = pattern;
}

TTempFolder::~TTempFolder()
{
    std::error_code ignored;
    // Errors are ignored, so removal never throws from the destructor.
    std::filesystem::remove_all(FPath, ignored);
}
