import sys
import flr
result = flr.read(sys.argv[1])
for block in result.blocks:
    print(f"0x{block.address:08X}: {block.length} bytes")
