// The C API's names of an ELF file's addresses: its functions, objects
// and sections as flrcheck --compare names a difference by them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "caller_structs.h"
#include "failure.h"
#include "flr.h"
#include "formats.h"
#include "platform.h"

// The handle callers hold; it owns the loaded names until flr_symbols_free.
struct flr_symbols {
	elf_names names;
};

flr_symbols *
flr_symbols_open(const char *path, flr_error *error)
{
	if (path == nullptr) {
		set_error(error, "path is null");
		return nullptr;
	}
	int fd = open(path, O_RDONLY | OPEN_BINARY);
	if (fd == -1) {
		// Saved at once, because later library calls may change errno.
		const int err = errno;
		set_error(error, err, "open(%s): %s", path, std::strerror(err));
		return nullptr;
	}
	auto *s = static_cast<flr_symbols *>(std::calloc(1, sizeof(flr_symbols)));
	image_failure failure;
	// A failed allocation skips the load, and the descriptor is closed on either outcome, so the
	// handle does not depend on the open file.
	bool ok = s != nullptr && load_elf_names(fd, path, s->names, failure);
	(void)close(fd);
	if (!ok) {
		if (s == nullptr)
			set_error(error, ENOMEM, "out of memory for the symbols of %s", path);
		else
			set_error(error, failure.sys_errno, "%s", failure.message);
		std::free(s);
		return nullptr;
	}
	return s;
}

// Symbol and section are looked up independently, so one may be found without the other. Address
// 0x1010 in a symbol whose low is 0x1000 gives offset 0x10; no symbol gives a null name and offset
// 0. Any output pointer may be null.
void
flr_symbols_find(const flr_symbols *symbols, uint64_t address, const char **symbol,
    uint64_t *offset, const char **section)
{
	const elf_name *sym = nullptr, *sec = nullptr;
	if (symbols != nullptr) {
		const elf_names &n = symbols->names;
		sym = name_at(n.symbols, n.symbol_count, address);
		sec = name_at(n.sections, n.section_count, address);
	}
	if (symbol != nullptr)
		*symbol = sym != nullptr ? sym->name : nullptr;
	if (offset != nullptr)
		*offset = sym != nullptr ? address - sym->low : 0;
	if (section != nullptr)
		*section = sec != nullptr ? sec->name : nullptr;
}

// The names go first, since they are reached through the handle.
void
flr_symbols_free(flr_symbols *symbols)
{
	if (symbols == nullptr)
		return;
	free_elf_names(symbols->names);
	std::free(symbols);
}
