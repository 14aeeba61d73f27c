// Every byte a build gives comes back out of its record file: packed by
// flrpack and written again by flrcheck, an image holds exactly the bytes
// the peers (objcopy, srec_cat, srec_cmp) read from the original, zeros
// included, on real builds and on images made at random from fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/tool_harness.h"

namespace {

// Packs input with flrpack's arguments, writes the record file back as
// Intel HEX and S-records, and has srec_cmp hold each against reference
// as srec_cat reads it with reference_form (its format and filters, its
// start address left out, which no record file carries); flrcheck
// --compare with srec_cat's reading must agree.
void
expect_round_trip(const scratch_dir &dir, const std::vector<std::string> &pack_args,
    const std::string &reference, const std::string &reference_form, const std::string &why)
{
	SCOPED_TRACE(why);
	std::vector<std::string> args = pack_args;
	args.insert(args.end(), {"-o", "packed.flr"});
	tool_result p = run_tool(dir, {.args = args, .program = flrpack_path()});
	ASSERT_EQ(p.status, 0) << p.err;
	tool_result peer = shell(dir, "srec_cat " + reference + " " + reference_form +
	    " -o reference.srec -disable=exec-start-address 2>/dev/null");
	ASSERT_EQ(peer.status, 0);
	for (const char *form : {"ihex", "srec"}) {
		tool_result c = run_tool(dir, {.args = {"-q", "-O", form, "-o", "back.rec",
		    "packed.flr"}, .program = flrcheck_path()});
		ASSERT_EQ(c.status, 0) << c.err;
		tool_result cmp = shell(dir, "srec_cmp back.rec " + std::string(form == std::string("ihex") ?
		    "-intel" : "-motorola") + " reference.srec 2>&1");
		EXPECT_EQ(cmp.status, 0) << form << ":\n" << cmp.out;
	}
	tool_result c = run_tool(dir, {.args = {"--compare=reference.srec", "-I", "srec", "packed.flr"},
	    .program = flrcheck_path()});
	EXPECT_EQ(c.status, 0) << c.out << c.err;
}

// The builds the other suites make, each packed from its ELF file and from
// the toolchain's Intel HEX and S-records of it.
TEST(firmware_builds, every_byte_comes_back_as_the_peers_read_it)
{
	scratch_dir dir;
	dir.put("avr.c", avr_program_source);
	dir.put("m.c", cortex_m_program_source);
	dir.put("m.ld", cortex_m_linker_script);
	ASSERT_TRUE(peer_tools(dir, "avr-gcc -mmcu=atmega328p -Os -o avr.elf avr.c"
	    " && avr-objcopy -O ihex avr.elf avr.hex && avr-objcopy -O srec avr.elf avr.srec"
	    " && arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -Os -nostdlib -T m.ld -o m.elf m.c"
	    " && arm-none-eabi-objcopy -O ihex m.elf m.hex"
	    " && arm-none-eabi-objcopy -O srec m.elf m.srec"));
	const struct {
		const char *build, *move;
	} builds[] = {{"avr", "0"}, {"m", "-0x08000000"}};
	for (const auto &b : builds) {
		const std::string elf = std::string(b.build) + ".elf", change =
		    std::string("--change-addresses=") + b.move;
		// srec_cmp reads the original moved as flrpack moved it.
		const std::string offset = std::string("-offset ") + b.move;
		expect_round_trip(dir, {"-I", "elf", change, elf}, std::string(b.build) + ".hex",
		    "-intel " + offset, elf);
		for (const char *form : {"ihex", "srec"}) {
			const std::string text = std::string(b.build) + (form == std::string("ihex") ?
			    ".hex" : ".srec");
			const std::string words = form == std::string("ihex") ? "-intel " : "-motorola ";
			expect_round_trip(dir, {"-I", form, change, text}, text, words + offset, text);
		}
	}

	// The flasher's shapes of the Cortex-M build, against objcopy's.
	ASSERT_EQ(run_tool(dir, {.args = {"-I", "elf", "--change-addresses=-0x08000000", "-o",
	    "m.flr", "m.elf"}, .program = flrpack_path()}).status, 0);
	ASSERT_TRUE(peer_tools(dir, "arm-none-eabi-objcopy -O binary m.elf m.bin"
	    " && arm-none-eabi-objcopy -O binary --gap-fill=0xFF --pad-to=0x08040000 m.elf"
	    " flash.bin"));
	const struct {
		std::vector<std::string> shape;
		const char *reference;
	} shapes[] = {
	    {{"--from-lowest"}, "m.bin"},
	    {{"--crop=0,0x40000", "--gap-fill=0xFF"}, "flash.bin"},
	};
	for (const auto &s : shapes) {
		std::vector<std::string> args = {"-q"};
		args.insert(args.end(), s.shape.begin(), s.shape.end());
		args.insert(args.end(), {"-o", "shaped.bin", "m.flr"});
		ASSERT_EQ(run_tool(dir, {.args = args, .program = flrcheck_path()}).status, 0);
		EXPECT_TRUE(dir.get("shaped.bin") == dir.get(s.reference)) << s.reference;
	}
	// The vector table's first byte, the stack pointer's low byte, is zero.
	EXPECT_EQ(dir.get("flash.bin")[0], '\0');
}

// --crop at every edge of the pieces, around 64 KiB and 16 MiB, of
// S-records and of a flat binary at an ADDRESS: the bytes srec_cat's -crop
// keeps, or, where it keeps none, a refusal that says so.
TEST(exact_bytes, crops_at_every_edge_as_srec_cat_crops)
{
	scratch_dir dir;
	const std::string low = pattern_bytes(1, 17), high = pattern_bytes(2, 16);
	dir.put("in.srec", srec_record(3, 0xFFF8, low) + srec_record(3, 0xFFFFF8, high) +
	    srec_record(7, 0, ""));
	dir.put("in.bin", low);
	const std::uint64_t edges[] = {0xFFF8, 0x10000, 0x10009, 0xFFFFF8, 0x1000000, 0x1000008};
	std::vector<std::pair<std::uint64_t, std::uint64_t>> crops = {{0, 0x100000000ull}};
	for (std::uint64_t e : edges)
		for (auto c : {std::pair{e - 1, e + 1}, {e, e + 1}, {e - 1, e}, {0, e}, {e, 0x100000000ull}})
			crops.push_back(c);
	for (const auto &[from, to] : crops) {
		const std::string words = std::to_string(from) + " " + std::to_string(to);
		const std::string crop = "--crop=" + std::to_string(from) + "," + std::to_string(to);
		for (bool binary : {false, true}) {
			// The flat binary at 0xFFF8, its crop in its own addresses.
			std::vector<std::string> args = {"-I", binary ? "binary" : "srec", crop,
			    binary ? "in.bin@FFF8" : "in.srec"};
			const std::string reference = binary ? "in.bin" : "in.srec";
			const std::string form = (binary ? "-binary -offset 0xFFF8" : "") +
			    std::string(" -crop ") + words;
			tool_result peer = shell(dir, "srec_cat " + reference + " " + form +
			    " -o kept.srec 2>/dev/null && grep -c '^S[123]' kept.srec || true");
			if (peer.out == "0\n") {
				tool_result r = run_tool(dir, {.args = args, .program = flrpack_path()});
				EXPECT_EQ(r.status, 1) << crop;
				EXPECT_NE(r.err.find("no byte of it lies within"), std::string::npos) << r.err;
				continue;
			}
			if (from > 0xFFFFFF) {
				// Cut there, the bytes start where no address record
				// reaches: refused, and packed once moved.
				tool_result r = run_tool(dir, {.args = args, .program = flrpack_path()});
				EXPECT_EQ(r.status, 1) << crop;
				EXPECT_NE(r.err.find("beyond the 0xFFFFFF"), std::string::npos) << r.err;
				args.insert(args.begin(), "--change-addresses=-0x1000000");
				expect_round_trip(dir, args, reference, form + " -offset -0x1000000",
				    crop + " moved");
				continue;
			}
			expect_round_trip(dir, args, reference, form,
			    crop + (binary ? " of in.bin@FFF8" : " of in.srec"));
		}
	}
}

// A flat binary at ADDRESS, at each edge an address record or 4 GiB has,
// in each length around a data record's 48 bytes, given as INPUT@ADDRESS,
// as the ADDRESS operand and among other inputs: packed, it holds the
// bytes srec_cat places with -offset; past 0xFFFFFF it is refused as no
// address record reaches it, and moved back it packs.
TEST(exact_bytes, flat_binaries_at_every_edge_as_srec_cat_places_them)
{
	scratch_dir dir;
	dir.put("lo.srec", srec_record(1, 0x8000, "\x5A\xA5") + srec_record(9, 0, ""));
	const std::uint64_t addresses[] = {0, 0xFFFF, 0x10000, 0xFFFFD0, 0xFFFFFF, 0x1000000,
	    0xFFFFFFFF, 0x100000000ull};
	enum way { AT, OPERAND, MERGED };
	for (std::uint64_t a : addresses)
	for (std::size_t n : {1, 47, 48, 49})
	for (way w : {AT, OPERAND, MERGED}) {
		char hex[24];
		std::snprintf(hex, sizeof hex, w == OPERAND ? "0x%llX" : "%llX",
		    static_cast<unsigned long long>(a));
		const std::string why = std::string(hex) + ", " + std::to_string(n) + " bytes, way " +
		    std::to_string(w);
		SCOPED_TRACE(why);
		dir.put("in.bin", pattern_bytes(unsigned(n), n));
		std::vector<std::string> args = {"-I", "binary", "in.bin", hex};
		if (w == AT)
			args = {"in.bin@" + std::string(hex)};
		else if (w == MERGED)
			args = {"-I", "srec", "lo.srec", "-I", "binary", "in.bin@" + std::string(hex)};
		if (a > 0xFFFFFF) {
			std::vector<std::string> refused = args;
			refused.insert(refused.end(), {"-o", "refused.flr"});
			tool_result r = run_tool(dir, {.args = refused, .program = flrpack_path()});
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, "flrpack: bad address \"" + std::string(hex) + "\": " +
			    (a > 0xFFFFFFFF ? std::string("give 0 to FFFFFFFF in hex") :
			    "it must lie in 0 to FFFFFF; --change-addresses can move it there") + "\n");
			EXPECT_FALSE(dir.has("refused.flr"));
			if (a != 0x1000000 || w == MERGED)
				continue;
			args.insert(args.begin(), "--change-addresses=-0x1000000");
			expect_round_trip(dir, args, "in.bin", "-binary -offset 0",
			    why + " moved back");
			continue;
		}
		const std::string form = w == MERGED ? "" : "-binary -offset " + std::to_string(a);
		if (w == MERGED) {
			// srec_cat reads each file with its own format and offset.
			tool_result m = shell(dir, "srec_cat lo.srec in.bin -binary -offset " +
			    std::to_string(a) + " -o merged.srec 2>/dev/null");
			ASSERT_EQ(m.status, 0);
			expect_round_trip(dir, args, "merged.srec", "", why);
		} else {
			expect_round_trip(dir, args, "in.bin", form, why);
		}
	}
}


// A small generator of its own, so that a seed means the same images on
// every machine.
struct random_bytes {
	std::uint64_t state;
	std::uint32_t next()
	{
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return std::uint32_t(state >> 33);
	}
	std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// An image's pieces as S3 records in a random order: runs that hold zero
// runs of every length, some across 64 KiB or 16 MiB (where a run beyond
// 0xFFFFFF starts below it), and bytes given twice with the same value.
std::string
random_srec(random_bytes &r, std::uint32_t &lowest)
{
	static const std::uint32_t places[] = {0, 0xFFF0, 0xFFFFC0, 0x1000, 0x7FFF00};
	struct record {
		std::uint32_t address;
		std::string bytes;
	};
	std::vector<record> records;
	lowest = 0xFFFFFFFF;
	std::uint32_t runs = 1 + r.below(3), first = r.below(5);
	for (std::uint32_t k = 0; k < runs; k++) {
		std::uint32_t start = places[(first + k) % 5] + r.below(64);
		std::string run;
		for (std::uint32_t n = 1 + r.below(400); run.size() < n;) {
			if (r.below(3) == 0)
				run += std::string(r.below(130), '\0');
			else
				for (std::uint32_t i = r.below(40); i > 0; i--)
					run += char(r.below(256));
		}
		if (run.empty())
			run = "\x01";
		lowest = std::min(lowest, start);
		for (std::size_t at = 0; at < run.size();) {
			std::size_t n = std::min<std::size_t>(run.size() - at, 1 + r.below(48));
			records.push_back({std::uint32_t(start + at), run.substr(at, n)});
			if (r.below(8) == 0)
				records.push_back(records.back());
			at += n;
		}
	}
	for (std::size_t i = records.size(); i > 1; i--)
		std::swap(records[i - 1], records[r.below(std::uint32_t(i))]);
	std::string text = srec_record(0, 0, "random");
	for (const record &rec : records)
		text += srec_record(3, rec.address, rec.bytes);
	return text + srec_record(7, 0, "");
}

// Seeded images packed from S-records and from srec_cat's Intel HEX of
// them, plain, cropped, moved and merged from two halves: the peers read
// the same bytes back; --from-lowest is objcopy's flat binary of the
// original, and with --gap-fill its filled one; Intel HEX written, packed
// and written again is the same file.
TEST(exact_bytes, random_images_agree_with_the_peers)
{
	for (std::uint64_t seed = 1; seed <= 40; seed++) {
		scratch_dir dir;
		random_bytes r = {seed};
		std::uint32_t lowest;
		dir.put("in.srec", random_srec(r, lowest));
		const std::string repeat = "seed " + std::to_string(seed) + ": flrpack -I srec in.srec";
		// srec_cat warns of the order and of the bytes given twice.
		ASSERT_EQ(shell(dir, "srec_cat in.srec -o in.hex -intel 2>/dev/null").status, 0);
		expect_round_trip(dir, {"-I", "srec", "in.srec"}, "in.srec", "", repeat);
		expect_round_trip(dir, {"-I", "ihex", "in.hex"}, "in.srec", "",
		    repeat + " (as srec_cat's Intel HEX)");
		std::uint32_t low = lowest + r.below(300), high = low + 1 + r.below(0x30000);
		const std::string crop = "--crop=" + std::to_string(low) + "," + std::to_string(high);
		tool_result cropped = run_tool(dir, {.args = {"-I", "srec", crop, "-o", "c.flr",
		    "in.srec"}, .program = flrpack_path()});
		if (cropped.status == 0) {
			expect_round_trip(dir, {"-I", "srec", crop, "in.srec"}, "in.srec",
			    "-crop " + std::to_string(low) + " " + std::to_string(high), repeat + " " + crop);
		} else {
			EXPECT_NE(cropped.err.find("no byte of it lies within"), std::string::npos)
			    << repeat << " " << crop << ": " << cropped.err;
		}
		if (lowest >= 0x100) {
			expect_round_trip(dir, {"-I", "srec", "--change-addresses=-0x100", "in.srec"},
			    "in.srec", "-offset -0x100", repeat + " --change-addresses=-0x100");
		}
		ASSERT_EQ(run_tool(dir, {.args = {"-I", "srec", "-o", "p.flr", "in.srec"},
		    .program = flrpack_path()}).status, 0) << repeat;
		ASSERT_EQ(run_tool(dir, {.args = {"-q", "--from-lowest", "-o", "low.bin", "p.flr"},
		    .program = flrcheck_path()}).status, 0) << repeat;
		tool_result o = shell(dir, "objcopy -I srec -O binary in.srec objcopy.bin 2>/dev/null");
		ASSERT_EQ(o.status, 0) << repeat << o.err;
		EXPECT_TRUE(dir.get("low.bin") == dir.get("objcopy.bin")) << repeat << " --from-lowest";

		const std::string fill = std::to_string(1 + r.below(255));
		ASSERT_EQ(run_tool(dir, {.args = {"-q", "--from-lowest", "--gap-fill=" + fill, "-o",
		    "filled.bin", "p.flr"}, .program = flrcheck_path()}).status, 0) << repeat;
		o = shell(dir, "objcopy -I srec -O binary --gap-fill " + fill +
		    " in.srec objcopy-filled.bin 2>/dev/null");
		ASSERT_EQ(o.status, 0) << repeat << o.err;
		EXPECT_TRUE(dir.get("filled.bin") == dir.get("objcopy-filled.bin"))
		    << repeat << " --from-lowest --gap-fill=" + fill;

		ASSERT_EQ(run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "once.hex", "p.flr"},
		    .program = flrcheck_path()}).status, 0) << repeat;
		ASSERT_EQ(run_tool(dir, {.args = {"-I", "ihex", "-o", "again.flr", "once.hex"},
		    .program = flrpack_path()}).status, 0) << repeat;
		ASSERT_EQ(run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "twice.hex", "again.flr"},
		    .program = flrcheck_path()}).status, 0) << repeat;
		EXPECT_TRUE(dir.get("once.hex") == dir.get("twice.hex")) << repeat << " -O ihex twice";

		// The records in two files, merged (each gets one at least).
		std::string text = dir.get("in.srec"), first, second;
		std::vector<std::string> lines;
		for (std::size_t at = 0, end; at < text.size(); at = end + 1)
			lines.push_back(text.substr(at, (end = text.find('\n', at)) - at + 1));
		ASSERT_GE(lines.size(), 4u) << repeat;
		for (std::size_t i = 1; i + 1 < lines.size(); i++)
			(i <= (lines.size() - 2) / 2 ? first : second) += lines[i];
		dir.put("first.srec", first + lines.back());
		dir.put("second.srec", second + lines.back());
		expect_round_trip(dir, {"-I", "srec", "first.srec", "second.srec"}, "in.srec", "",
		    repeat + " split in two and merged");
	}
}

} // namespace

namespace {

// Every Intel HEX record type in the orders a file may give them (02 then
// 04 and 04 then 02, the start records first, between data and last), and
// the S-record types with their counts: the bytes flrpack packs, loaded
// back, are the bytes a peer reads from the same file. The later of 02
// and 04 is the one in force, as srec_cat and python3-intelhex read them
// (objcopy adds the two).
TEST(exact_bytes, every_record_type_in_every_order_as_the_peers_read_it)
{
	const std::string segment = ihex_record(2, 0, std::string("\x10\x00", 2));	// 0x10000
	const std::string linear = ihex_record(4, 0, std::string("\x00\x02", 2));	// 0x20000
	const std::string start_segment = ihex_record(3, 0, std::string("\x12\x34\x00\x10", 4));
	const std::string start_linear = ihex_record(5, 0, std::string("\x00\x02\x00\x10", 4));
	auto data = [](unsigned offset, char byte) { return ihex_record(0, offset, {byte, 'x'}); };
	const std::vector<std::vector<std::string>> hex_files = {
	    {segment, data(0x10, 'a'), linear, data(0x20, 'b')},
	    {linear, data(0x10, 'a'), segment, data(0x20, 'b')},
	    {data(0x10, 'a'), segment, data(0x10, 'b'), ihex_record(2, 0, std::string(2, '\0')),
		data(0x30, 'c')},
	    {start_segment, data(0x10, 'a'), linear, data(0x20, 'b')},
	    {data(0x10, 'a'), start_segment, data(0x20, 'b')},
	    {data(0x10, 'a'), data(0x20, 'b'), start_segment},
	    {start_linear, linear, data(0x10, 'a')},
	    {linear, data(0x10, 'a'), start_linear, segment, data(0x20, 'b')},
	    {linear, data(0x10, 'a'), segment, data(0x20, 'b'), start_linear},
	};
	const std::string header = srec_record(0, 0, "hdr");
	const std::vector<std::vector<std::string>> srec_files = {
	    {header, srec_record(1, 0x10, "ab"), srec_record(5, 1, ""), srec_record(9, 0x10, "")},
	    {srec_record(2, 0x10000, "ab"), srec_record(3, 0x20000, "cd"), srec_record(5, 2, ""),
		srec_record(8, 0, "")},
	    {header, srec_record(3, 0xFF0000, "ab"), srec_record(1, 0x20, "cd"),
		srec_record(7, 0xFF0000, "")},
	    {srec_record(1, 0x10, "ab"), header, srec_record(2, 0x10010, "cd"), srec_record(9, 0, "")},
	    // Counts of the data records before them: first, between, last.
	    {srec_record(6, 0, ""), srec_record(1, 0x10, "ab"), srec_record(5, 1, ""),
		srec_record(2, 0x20000, "cd"), srec_record(6, 2, ""), srec_record(8, 0, "")},
	};
	int n = 0;
	for (const auto &records : hex_files) {
		scratch_dir dir;
		std::string text;
		for (const std::string &r : records)
			text += r;
		dir.put("in.hex", text + ihex_record(1, 0, ""));
		SCOPED_TRACE("Intel HEX file " + std::to_string(n++) + ":\n" + text);
		ASSERT_TRUE(peer_tools(dir, "srec_cat -disable-sequence-warnings in.hex -Intel "
		    "-o peer.bin -Binary"));
		ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "in.flr", "in.hex"}).status, 0);
		tool_result r = check(dir, {"-q", "-o", "ours.bin", "in.flr"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(dir.get("ours.bin") == dir.get("peer.bin"));
	}
	n = 0;
	for (const auto &records : srec_files) {
		scratch_dir dir;
		std::string text;
		for (const std::string &r : records)
			text += r;
		dir.put("in.srec", text);
		SCOPED_TRACE("S-record file " + std::to_string(n++) + ":\n" + text);
		ASSERT_TRUE(peer_tools(dir, "objcopy -I srec -O binary in.srec peer.bin"));
		tool_result p = pack(dir, {"-I", "srec", "-o", "in.flr", "in.srec"});
		ASSERT_EQ(p.status, 0) << p.err;
		tool_result r = check(dir, {"-q", "--from-lowest", "-o", "ours.bin", "in.flr"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(dir.get("ours.bin") == dir.get("peer.bin"));
	}
}

} // namespace
