// libelf, nettle and zlib as the tools' copy of the library takes them:
// loaded when a run first calls into one, so that the many runs on small
// record files that need none of them do not pay for loading all three.
// The shared library links them as any library does.
#pragma once

#ifdef FLR_LIBS_ON_USE

// Null where nettle's SHA-256 can be called, else why not.
const char *sha256_missing();

// Whether zlib's crc32_z can be called; the library's own tables serve
// where it cannot.
bool zlib_crc_ready();

#else

inline const char *
sha256_missing()
{
	return nullptr;
}

inline bool
zlib_crc_ready()
{
	return true;
}

#endif
