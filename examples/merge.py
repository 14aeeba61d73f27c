# The boot loader and the application, each as its build left it, merged
# into one image for the flasher: a read, a merge that refuses any address
# both give, and the image written as S-records and as a record file.
import sys

import flr

boot = flr.read_image(sys.argv[1])
app = flr.read_image(sys.argv[2])
image = boot.copy()
image.merge(app)
print(repr(image))
print(image)
image.to_file("flash.srec", "srec", gap_fill=0xFF)
flr.write(image, "flash.flr", comment="boot and app")
