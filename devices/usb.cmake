# The HID and vendor USB links call hidapi (its hidraw back-end) and libusb-1.0 from Debian.
pkg_check_modules(FERROW_LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(FERROW_HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
target_link_libraries(ferrowdevices PUBLIC PkgConfig::FERROW_LIBUSB PkgConfig::FERROW_HIDAPI)
