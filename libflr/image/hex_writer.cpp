// Intel HEX and S-records out: the bytes given, 16 to a record as objcopy
// writes them, each record within its 64 KiB (Intel HEX, which changes its
// extended linear address there) and its address width (S-records, S1, S2
// or S3 as the highest address needs, then the S5 or S6 count and the
// matching S9, S8 or S7). The records are made in a buffer of the
// writer's own and handed to the caller's write a buffer at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "caller_structs.h"
#include "flr.h"
#include "flrload.h"
#include "hex_pairs.h"

namespace {

constexpr std::size_t RECORD_BYTES = 16;

// The longest record made: an S0 header of 64 bytes, in hex, and more.
constexpr std::size_t LONGEST_RECORD = 2 * 80 + 8;

} // namespace

struct flr_hex_writer {
	flr_format format;
	flr_write_fn write;
	void *user;
	std::uint32_t highest;
	unsigned address_bytes;		// S-records: 2, 3 or 4
	std::uint32_t upper;		// Intel HEX: the extended linear address in force
	std::uint64_t data_records;
	std::uint32_t pending_address;	// of pending[0]
	unsigned char pending[RECORD_BYTES];
	std::size_t pending_len;
	bool finished;
	bool start_given;		// the end gives start, not none
	std::uint32_t start;
	flr_status status;
	char message[160];
	char out[1 << 18];
	std::size_t out_len;
};

namespace {

// A record being made, in place at the end of the writer's buffer.
struct line {
	char *text;
	std::size_t len = 0;
	unsigned sum = 0;

	void put(char c) { text[len++] = c; }
	void byte(unsigned b)
	{
		std::memcpy(text + len, digit_pair_table.digits[b & 0xFF], 2);
		len += 2;
		sum += b & 0xFF;
	}
	// A record's data: sixteen bytes at once, the common case.
	void data(const unsigned char *bytes, std::size_t n)
	{
		if (n == 16) {
			sum += hex_encode_16(bytes, text + len);
			len += 32;
			return;
		}
		for (std::size_t i = 0; i < n; i++)
			byte(bytes[i]);
	}
};

bool
fail(flr_hex_writer &w, flr_status status, const char *message)
{
	if (w.status == FLR_OK) {
		w.status = status;
		std::snprintf(w.message, sizeof w.message, "%s", message);
	}
	return false;
}

// What is made so far, to the caller.
bool
write_out(flr_hex_writer &w)
{
	if (w.out_len > 0 && w.status == FLR_OK &&
	    w.write(w.user, reinterpret_cast<const unsigned char *>(w.out), w.out_len) != 0)
		fail(w, FLR_ERR_OUTPUT, "the records could not be written");
	w.out_len = 0;
	return w.status == FLR_OK;
}

// A record begun where the buffer has room for the longest.
line
begin(flr_hex_writer &w)
{
	if (w.out_len + LONGEST_RECORD > sizeof w.out)
		write_out(w);
	line l;
	l.text = w.out + w.out_len;
	return l;
}

bool
emit(flr_hex_writer &w, line &l)
{
	l.put('\n');
	w.out_len += l.len;
	return w.status == FLR_OK;
}

// An Intel HEX record: count, 16-bit address, type, data, checksum.
bool
ihex_record(flr_hex_writer &w, unsigned type, unsigned address, const unsigned char *data,
    std::size_t n)
{
	line l = begin(w);
	l.put(':');
	l.byte(unsigned(n));
	l.byte(address >> 8);
	l.byte(address);
	l.byte(type);
	l.data(data, n);
	l.byte(0x100 - (l.sum & 0xFF));
	return emit(w, l);
}

// An S-record: type, count, address of width bytes, data, checksum.
bool
srec_record(flr_hex_writer &w, char type, unsigned width, std::uint32_t address,
    const unsigned char *data, std::size_t n)
{
	line l = begin(w);
	l.put('S');
	l.put(type);
	l.byte(unsigned(width + n + 1));
	for (unsigned i = width; i-- > 0;)
		l.byte(address >> (8 * i));
	l.data(data, n);
	l.byte(~l.sum & 0xFF);
	return emit(w, l);
}

// The extended linear address record that Intel HEX needs before a data
// record at address, where its upper 16 bits change.
bool
linear_address(flr_hex_writer &w, std::uint32_t address)
{
	const std::uint32_t upper = address >> 16;
	if (upper == w.upper)
		return true;
	const unsigned char base[2] = {static_cast<unsigned char>(upper >> 8),
	    static_cast<unsigned char>(upper)};
	if (!ihex_record(w, 4, 0, base, 2))
		return false;
	w.upper = upper;
	return true;
}

// A data record of n bytes at address.
bool
data_record(flr_hex_writer &w, std::uint32_t address, const unsigned char *data, std::size_t n)
{
	w.data_records++;
	if (w.format == FLR_FORMAT_SREC)
		return srec_record(w, char('0' + w.address_bytes - 1), w.address_bytes, address, data, n);
	return linear_address(w, address) && ihex_record(w, 0, address & 0xFFFF, data, n);
}

// count whole Intel HEX data records from address on, every one in the
// 64 KiB the extended linear address in force gives: ":10", the address,
// "00", the data and the checksum, each laid out whole.
bool
ihex_records_16(flr_hex_writer &w, std::uint32_t address, const unsigned char *data,
    std::size_t count)
{
	constexpr std::size_t LENGTH = 44;
	w.data_records += count;
	for (; count > 0; count--, address += RECORD_BYTES, data += RECORD_BYTES) {
		if (w.out_len + LENGTH > sizeof w.out && !write_out(w))
			return false;
		char *t = w.out + w.out_len;
		const unsigned high = (address >> 8) & 0xFF, low = address & 0xFF;
		std::memcpy(t, ":10", 3);
		std::memcpy(t + 3, digit_pair_table.digits[high], 2);
		std::memcpy(t + 5, digit_pair_table.digits[low], 2);
		std::memcpy(t + 7, "00", 2);
		const unsigned sum = RECORD_BYTES + high + low + hex_encode_16(data, t + 9);
		std::memcpy(t + 41, digit_pair_table.digits[(0x100 - (sum & 0xFF)) & 0xFF], 2);
		t[43] = '\n';
		w.out_len += LENGTH;
	}
	return w.status == FLR_OK;
}

// count whole S1, S2 or S3 data records from address on, each laid out
// whole: the type, the count, the address, the data and the checksum.
bool
srec_records_16(flr_hex_writer &w, std::uint32_t address, const unsigned char *data,
    std::size_t count)
{
	const unsigned width = w.address_bytes;
	const std::size_t length = 4 + 2 * width + 2 * RECORD_BYTES + 3;
	const char type = char('0' + width - 1);
	const unsigned record_count = unsigned(width + RECORD_BYTES + 1);
	w.data_records += count;
	for (; count > 0; count--, address += RECORD_BYTES, data += RECORD_BYTES) {
		if (w.out_len + length > sizeof w.out && !write_out(w))
			return false;
		char *t = w.out + w.out_len;
		t[0] = 'S';
		t[1] = type;
		std::memcpy(t + 2, digit_pair_table.digits[record_count], 2);
		unsigned sum = record_count;
		char *at = t + 4;
		for (unsigned i = width; i-- > 0; at += 2) {
			const unsigned b = (address >> (8 * i)) & 0xFF;
			std::memcpy(at, digit_pair_table.digits[b], 2);
			sum += b;
		}
		sum += hex_encode_16(data, at);
		at += 2 * RECORD_BYTES;
		std::memcpy(at, digit_pair_table.digits[~sum & 0xFF], 2);
		at[2] = '\n';
		w.out_len += length;
	}
	return w.status == FLR_OK;
}

// As many whole records as the n bytes at address give, straight from
// them: in Intel HEX those within the 64 KiB address is in, after its
// extended linear address record where it changes. Their byte count.
std::size_t
whole_records(flr_hex_writer &w, std::uint32_t address, const unsigned char *data, std::size_t n)
{
	if (w.format == FLR_FORMAT_SREC) {
		const std::size_t count = n / RECORD_BYTES;
		return srec_records_16(w, address, data, count) ? count * RECORD_BYTES : 0;
	}
	const std::size_t room = (0x10000 - (address & 0xFFFF)) / RECORD_BYTES;
	const std::size_t count = n / RECORD_BYTES < room ? n / RECORD_BYTES : room;
	if (count == 0 || !linear_address(w, address))
		return 0;
	return ihex_records_16(w, address, data, count) ? count * RECORD_BYTES : 0;
}

bool
flush(flr_hex_writer &w)
{
	std::size_t n = w.pending_len;
	if (n == 0)
		return true;
	w.pending_len = 0;
	return data_record(w, w.pending_address, w.pending, n);
}

} // namespace

flr_hex_writer *
flr_hex_writer_new(flr_format format, const char *header, std::uint32_t highest,
    flr_write_fn write, void *user)
{
	if (format != FLR_FORMAT_IHEX && format != FLR_FORMAT_SREC)
		return nullptr;
	auto *w = static_cast<flr_hex_writer *>(std::calloc(1, sizeof(flr_hex_writer)));
	if (w == nullptr)
		return nullptr;
	w->format = format;
	w->write = write;
	w->user = user;
	w->highest = highest;
	w->address_bytes = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
	w->status = FLR_OK;
	if (format == FLR_FORMAT_SREC && header != nullptr) {
		// The S0 header's data: the name, as much of it as a record holds.
		std::size_t n = std::strlen(header);
		if (n > 64)
			n = 64;
		srec_record(*w, '0', 2, 0, reinterpret_cast<const unsigned char *>(header), n);
	}
	return w;
}

flr_status
flr_hex_writer_bytes(flr_hex_writer *w, std::uint32_t address, const unsigned char *bytes,
    std::size_t n, flr_error *error)
{
	if (!caller_room(error))
		return FLR_ERR_STATE;
	if (w->finished)
		fail(*w, FLR_ERR_STATE, "the writer was finished");
	else if (n > 0 && (address > w->highest || n - 1 > w->highest - address))
		fail(*w, FLR_ERR_STATE, "bytes past the highest address the writer was made for");
	while (n > 0 && w->status == FLR_OK) {
		// A record holds contiguous bytes, and in Intel HEX stays within
		// its 64 KiB.
		bool ihex = w->format == FLR_FORMAT_IHEX;
		bool runs_on = w->pending_len > 0 && address == w->pending_address + w->pending_len &&
		    (!ihex || (address & 0xFFFF) != 0);
		if (!runs_on || w->pending_len == RECORD_BYTES) {
			flush(*w);
			w->pending_address = address;
		}
		// Whole records from the bytes given, not gathered first.
		if (w->pending_len == 0 && n >= RECORD_BYTES) {
			const std::size_t done = whole_records(*w, address, bytes, n);
			if (done > 0) {
				address += std::uint32_t(done);
				bytes += done;
				n -= done;
				continue;
			}
		}
		std::size_t take = RECORD_BYTES - w->pending_len;
		if (ihex && take > 0x10000 - (address & 0xFFFF))
			take = 0x10000 - (address & 0xFFFF);
		if (take > n)
			take = n;
		std::memcpy(w->pending + w->pending_len, bytes, take);
		w->pending_len += take;
		address += std::uint32_t(take);
		bytes += take;
		n -= take;
	}
	if (w->status != FLR_OK)
		set_error(error, 0, "%s", w->message);
	return w->status;
}

flr_status
flr_hex_writer_finish(flr_hex_writer *w, flr_error *error)
{
	if (!caller_room(error))
		return FLR_ERR_STATE;
	if (w->finished) {
		fail(*w, FLR_ERR_STATE, "the writer was finished already");
	} else {
		w->finished = true;
		flush(*w);
		// 0 where none was given: the writer starts zeroed.
		const std::uint32_t start = w->start;
		if (w->format == FLR_FORMAT_IHEX) {
			// As objcopy writes it: CS:IP (type 03) where it reaches, the
			// low 16 bits in IP; else the 32-bit address (type 05).
			if (w->start_given) {
				const bool segment = start <= 0xFFFFF;
				const std::uint32_t field = segment ? (start & 0xF0000) << 12 | (start & 0xFFFF) :
				    start;
				const unsigned char four[4] = {static_cast<unsigned char>(field >> 24),
				    static_cast<unsigned char>(field >> 16), static_cast<unsigned char>(field >> 8),
				    static_cast<unsigned char>(field)};
				ihex_record(*w, segment ? 3 : 5, 0, four, 4);
			}
			ihex_record(*w, 1, 0, nullptr, 0);
		} else {
			// The count of data records, then the end of the file, as wide
			// as the data records' addresses, or as the start needs.
			if (w->data_records <= 0xFFFF)
				srec_record(*w, '5', 2, std::uint32_t(w->data_records), nullptr, 0);
			else if (w->data_records <= 0xFFFFFF)
				srec_record(*w, '6', 3, std::uint32_t(w->data_records), nullptr, 0);
			unsigned width = w->address_bytes;
			while (width < 4 && start >> (8 * width) != 0)
				width++;
			srec_record(*w, char('0' + 11 - width), width, start, nullptr, 0);
		}
		write_out(*w);
	}
	if (w->status != FLR_OK)
		set_error(error, 0, "%s", w->message);
	return w->status;
}

flr_status
flr_hex_writer_start(flr_hex_writer *w, std::uint32_t address, flr_error *error)
{
	if (!caller_room(error))
		return FLR_ERR_STATE;
	if (w->finished) {
		fail(*w, FLR_ERR_STATE, "the writer was finished");
	} else if (w->status == FLR_OK) {
		w->start_given = true;
		w->start = address;
	}
	if (w->status != FLR_OK)
		set_error(error, 0, "%s", w->message);
	return w->status;
}

void
flr_hex_writer_free(flr_hex_writer *w)
{
	std::free(w);
}
