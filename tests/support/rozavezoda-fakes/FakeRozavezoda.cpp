// A stand-in for the SFTP library that serves no network: built several times with different answers
// (context size, record sizes, build, configuration keys, missing functions), so that the binding and
// the client class can be tried against libraries other than ours. It counts what it hands out.

#include "platform/rozavezoda/rozavezoda.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef FAKE_CONTEXT_SIZE
#define FAKE_CONTEXT_SIZE sizeof(kz_library_context)
#endif
#ifndef FAKE_BUILD
#define FAKE_BUILD 12
#endif
#ifndef FAKE_CONF_COUNT
#define FAKE_CONF_COUNT 5
#endif

namespace {

constexpr int Blocks = 5;
constexpr int BlockSize = 1000;

int Live = 0; // handles, transfers and blocks not given back
int Delivered = 0;
std::vector<std::string> Names;
std::vector<const char*> NamePointers;
std::vector<std::int32_t> Types;
std::vector<std::int32_t> Ints;
std::vector<std::string> Strs;

void MakeConfiguration()
{
    if (!Names.empty())
        return;
    for (int i = 0; i < FAKE_CONF_COUNT; ++i) {
        // The first names as in our library, so a list built from either finds the same keys.
        const char* known[] = {"proxy_type", "proxy_host", "proxy_port", "proxy_username", "proxy_password"};
        Names.push_back(i < 5 ? known[i] : "key" + std::to_string(i));
        Types.push_back(i == 1 || i == 3 || i == 4 ? KZ_CONF_STR : KZ_CONF_INT);
    }
    for (const std::string& name : Names)
        NamePointers.push_back(name.c_str());
    Ints.assign(Names.size(), 0);
    Strs.assign(Names.size(), "");
}

} // namespace

extern "C" {

KZ_EXPORT int fake_live_objects()
{
    return Live;
}

std::int32_t kzgetlibrarycontextsize()
{
    return static_cast<std::int32_t>(FAKE_CONTEXT_SIZE);
}

#ifndef FAKE_NO_STRUCTSIZES
void kzgetstructsizes(std::uint32_t* ulongsize, std::uint32_t* namesize, std::uint32_t* attrsize,
                      std::uint32_t* namessize)
{
#ifdef FAKE_SIZES_32BIT
    *ulongsize = 4;
    *namesize = 48;
    *attrsize = 40;
    *namessize = 8;
#else
    *ulongsize = sizeof(kz_ulong);
    *namesize = sizeof(kz_fxp_name);
    *attrsize = sizeof(kz_fxp_attrs);
    *namessize = sizeof(kz_fxp_names);
#endif
}
#endif

void kzputtygetversions(double* release, std::int32_t* build)
{
    *release = 0.5;
    *build = FAKE_BUILD;
}

std::int32_t kzputty_initcontext(std::uint8_t, kz_library_context*)
{
    Delivered = 0;
    return 0;
}

bool kzputty_getconfigarrays(const std::int32_t** types, const std::int32_t** subtypes,
                             const char* const** names, std::int32_t* count)
{
    MakeConfiguration();
    *types = Types.data();
    *subtypes = Types.data();
    *names = NamePointers.data();
    *count = static_cast<std::int32_t>(Names.size());
    return true;
}

void kzputty_setverbose(std::int32_t) {}
void kzputty_setkeyfile(const char*, kz_library_context*) {}
void kzputtyfree(kz_library_context*) {}

std::int32_t kzsftp_connect(const char*, const char*, std::int32_t, const char*, kz_library_context*)
{
    return 0;
}
void kzsftp_close(kz_library_context*) {}

// A failure inside the library, reported as the library reports one.
std::int32_t kzsftp_cd(const char*, kz_library_context* ctx)
{
    ctx->raise_exception_callback("fake failure", "fake.c", 42);
    return 0;
}

// The whole file into the stream in blocks, as a download that went well.
std::int32_t kzsftp_getfile(const char*, const char* localfile, bool, kz_library_context* ctx)
{
    if (localfile)
        return 0;
    const std::string block(BlockSize, 'b');
    for (int i = 0; i < Blocks; ++i)
        if (ctx->write_to_stream(std::int64_t{i} * BlockSize, block.data(), BlockSize, ctx) != BlockSize)
            return 0;
    return 1;
}

kz_filehandle kzputty_openfile(const char*, std::int32_t, kz_fxp_attrs*, kz_library_context*)
{
    ++Live;
    return &Live;
}

std::int32_t kzputty_closefile(kz_filehandle* fh, kz_library_context*)
{
    if (*fh)
        --Live;
    *fh = nullptr;
    return 1;
}

kz_xfer kzputty_xfer_download_init(kz_filehandle, std::uint64_t, kz_library_context*)
{
    ++Live;
    Delivered = 0;
    return &Delivered;
}

bool kzputty_xfer_download_preparequeue(kz_xfer, kz_library_context*)
{
    return true;
}

bool kzputty_xfer_done(kz_xfer, kz_library_context*)
{
    return Delivered == Blocks;
}

bool kzputty_xfer_ensuredone(kz_xfer, kz_library_context*)
{
    return Delivered == Blocks;
}

bool kzputty_xfer_download_data(kz_xfer, void** buffer, std::int32_t* length, kz_library_context*)
{
    if (Delivered == Blocks)
        return false;
    ++Delivered;
    ++Live;
    *buffer = std::malloc(BlockSize);
    std::memset(*buffer, 'd', BlockSize);
    *length = BlockSize;
    return true;
}

void kzputty_xfer_set_error(kz_xfer, kz_library_context*) {}

void kzputty_xfer_cleanup(kz_xfer, kz_library_context*)
{
    --Live;
}

void kzputty_sfree(void* buffer, kz_library_context*)
{
    std::free(buffer);
    --Live;
}

std::int32_t kzputty_conf_get_int(std::int32_t index, kz_library_context*)
{
    return Ints.at(static_cast<std::size_t>(index));
}

const char* kzputty_conf_get_str(std::int32_t index, kz_library_context*)
{
    return Strs.at(static_cast<std::size_t>(index)).c_str();
}

void kzputty_conf_set_int(std::int32_t index, std::int32_t value, kz_library_context*)
{
    Ints.at(static_cast<std::size_t>(index)) = value;
}

void kzputty_conf_set_str(std::int32_t index, const char* value, kz_library_context*)
{
    Strs.at(static_cast<std::size_t>(index)) = value;
}

} // extern "C"
