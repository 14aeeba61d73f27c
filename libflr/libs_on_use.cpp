// The calls the library makes into libelf, nettle and zlib, each made
// through the library it belongs to, loaded at the first call (see
// libs_on_use.h). A library that cannot be loaded fails the calls that
// can fail, with the loader's words: elf_version says EV_NONE and
// elf_errmsg says why, so the ELF input reports it as libelf's own
// failure; SHA-256 is refused before a value is begun; zlib's CRC gives
// way to the tables.
#include "libs_on_use.h"

#include <cstdio>
#include <type_traits>

#include <dlfcn.h>

#ifdef FLR_HAVE_ELF
#include <gelf.h>
#include <libelf.h>
#endif
#ifdef FLR_HAVE_NETTLE
#include <nettle/sha2.h>
#endif
#ifdef FLR_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

struct loaded_library {
	void *handle;
	char why[256];		// the loader's words where handle is null
};

loaded_library
load(const char *soname)
{
	loaded_library l{};
	l.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
	if (l.handle == nullptr) {
		const char *error = dlerror();
		std::snprintf(l.why, sizeof l.why, "%s", error != nullptr ? error : soname);
	}
	return l;
}

// The function name gives in l, or null.
template <typename F>
F *
function_in(const loaded_library &l, const char *name)
{
	return l.handle != nullptr ? reinterpret_cast<F *>(dlsym(l.handle, name)) : nullptr;
}

} // namespace

// Each wrapper finds its function once; C++ makes the first finding safe
// from threads.
#define FIND(library, name) \
	static decltype(&name) const real = function_in<std::remove_pointer_t<decltype(&name)>>( \
	    library(), NAME_OF(name))
// The name as the library has it, after nettle's macros.
#define NAME_OF(name) SPELLED(name)
#define SPELLED(name) #name

// The library of that SONAME, loaded at the first call of function.
#define LIBRARY(function, soname) \
	static const loaded_library & \
	function() \
	{ \
		static const loaded_library l = load(soname); \
		return l; \
	}

#ifdef FLR_HAVE_ELF

LIBRARY(libelf, FLR_LIBELF_SONAME)

extern "C" {

unsigned int
elf_version(unsigned int version)
{
	FIND(libelf, elf_version);
	return real != nullptr ? real(version) : EV_NONE;
}

const char *
elf_errmsg(int error)
{
	if (libelf().handle == nullptr)
		return libelf().why;
	FIND(libelf, elf_errmsg);
	return real != nullptr ? real(error) : "elf_errmsg is missing from " FLR_LIBELF_SONAME;
}

int
elf_errno(void)
{
	FIND(libelf, elf_errno);
	return real != nullptr ? real() : -1;
}

// The rest are called only once elf_version has said the library is
// there, and fail as libelf's own calls fail where one is missing.
#define PASSED_ON(type, name, params, args, failed) \
	type name params \
	{ \
		FIND(libelf, name); \
		return real != nullptr ? real args : failed; \
	}

PASSED_ON(Elf *, elf_begin, (int fd, Elf_Cmd cmd, Elf *ref), (fd, cmd, ref), nullptr)
PASSED_ON(int, elf_end, (Elf *elf), (elf), 0)
PASSED_ON(Elf_Kind, elf_kind, (Elf *elf), (elf), ELF_K_NONE)
PASSED_ON(GElf_Ehdr *, gelf_getehdr, (Elf *elf, GElf_Ehdr *dest), (elf, dest), nullptr)
PASSED_ON(GElf_Phdr *, gelf_getphdr, (Elf *elf, int ndx, GElf_Phdr *dst), (elf, ndx, dst), nullptr)
PASSED_ON(GElf_Shdr *, gelf_getshdr, (Elf_Scn *scn, GElf_Shdr *dst), (scn, dst), nullptr)
PASSED_ON(GElf_Sym *, gelf_getsym, (Elf_Data *data, int ndx, GElf_Sym *dst), (data, ndx, dst), nullptr)
PASSED_ON(int, elf_getphdrnum, (Elf *elf, size_t *dst), (elf, dst), -1)
PASSED_ON(int, elf_getshdrnum, (Elf *elf, size_t *dst), (elf, dst), -1)
PASSED_ON(int, elf_getshdrstrndx, (Elf *elf, size_t *dst), (elf, dst), -1)
PASSED_ON(Elf_Scn *, elf_getscn, (Elf *elf, size_t index), (elf, index), nullptr)
PASSED_ON(Elf_Scn *, elf_nextscn, (Elf *elf, Elf_Scn *scn), (elf, scn), nullptr)
PASSED_ON(char *, elf_strptr, (Elf *elf, size_t section, size_t offset), (elf, section, offset),
    nullptr)
PASSED_ON(Elf_Data *, elf_getdata, (Elf_Scn *scn, Elf_Data *data), (scn, data), nullptr)

} // extern "C"

#endif // FLR_HAVE_ELF

#ifdef FLR_HAVE_NETTLE

LIBRARY(libnettle, FLR_LIBNETTLE_SONAME)

// Every call below comes after sha256_missing said null, so each function
// is there: nettle has had all three since its first release.
extern "C" {

void
sha256_init(struct sha256_ctx *ctx)
{
	FIND(libnettle, sha256_init);
	real(ctx);
}

void
sha256_update(struct sha256_ctx *ctx, size_t length, const uint8_t *data)
{
	FIND(libnettle, sha256_update);
	real(ctx, length, data);
}

void
sha256_digest(struct sha256_ctx *ctx, size_t length, uint8_t *digest)
{
	FIND(libnettle, sha256_digest);
	real(ctx, length, digest);
}

} // extern "C"

const char *
sha256_missing()
{
	const loaded_library &l = libnettle();
	if (l.handle == nullptr)
		return l.why;
	static const char *const names[] = {"nettle_sha256_init", "nettle_sha256_update",
	    "nettle_sha256_digest"};
	for (const char *name : names)
		if (dlsym(l.handle, name) == nullptr)
			return "SHA-256 is missing from " FLR_LIBNETTLE_SONAME;
	return nullptr;
}

#else

const char *
sha256_missing()
{
	return nullptr;
}

#endif // FLR_HAVE_NETTLE

#ifdef FLR_HAVE_ZLIB

LIBRARY(libz, FLR_LIBZ_SONAME)

extern "C" uLong
crc32_z(uLong crc, const Bytef *buf, z_size_t len)
{
	FIND(libz, crc32_z);
	return real(crc, buf, len);
}

bool
zlib_crc_ready()
{
	return libz().handle != nullptr && dlsym(libz().handle, "crc32_z") != nullptr;
}

#else

bool
zlib_crc_ready()
{
	return false;
}

#endif // FLR_HAVE_ZLIB
