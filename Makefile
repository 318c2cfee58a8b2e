# The newcomer's front door: each target installs what is missing, configures,
# builds and then does its job.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
CMAKE_BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local
CTEST_FLAGS ?= --output-on-failure --timeout 900

configure = cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) \
	-DCMAKE_INSTALL_PREFIX=$(PREFIX) $(2)

.PHONY: run test sanitize bench package install format build programs

build:
	tools/install-deps.sh run
	$(call configure,$(BUILD_DIR),-DBUILD_TESTING=OFF -DTARNWICK_BUILD_BENCH=OFF -DTARNWICK_BUILD_SERVICE=OFF)
	cmake --build $(BUILD_DIR) --target tarnwick

# Without a parallel port (and without an LPTIO_DRIVER of your own) the tool
# is started on the simulated board, and says so.
run: build
	@if [ -n "$$LPTIO_DRIVER" ] || ls -d /proc/sys/dev/parport/parport* >/dev/null 2>&1; then \
		./$(BUILD_DIR)/tarnwick; \
	else \
		echo "make run: this machine has no parallel port; starting on the simulated relay board (LPTIO_DRIVER=sim)."; \
		LPTIO_DRIVER=sim ./$(BUILD_DIR)/tarnwick; \
	fi

test:
	tools/install-deps.sh test
	$(call configure,$(BUILD_DIR),-DBUILD_TESTING=ON -DTARNWICK_BUILD_BENCH=ON -DTARNWICK_BUILD_SERVICE=ON)
	cmake --build $(BUILD_DIR)
	ctest --test-dir $(BUILD_DIR) $(CTEST_FLAGS)

# The unit suites again, under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	tools/install-deps.sh test
	$(call configure,$(SANITIZE_DIR),-DTARNWICK_SANITIZE=ON -DTARNWICK_BUILD_SERVICE=ON)
	cmake --build $(SANITIZE_DIR)
	ctest --test-dir $(SANITIZE_DIR) $(CTEST_FLAGS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Benchmarks: bench/CMakeLists.txt defines the run_benchmarks target that runs
# them all and prints one table.
bench:
	tools/install-deps.sh bench
	$(call configure,$(BUILD_DIR),-DBUILD_TESTING=ON -DTARNWICK_BUILD_BENCH=ON -DTARNWICK_BUILD_SERVICE=ON)
	cmake --build $(BUILD_DIR) --target run_benchmarks

# Installs into $(DESTDIR)$(PREFIX), /usr/local by default.
install: programs
	DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Builds build/tarnwick_1.0.0.0_<arch>.deb, tarnwick-ctl_..., tarnwickd_...,
# their -dbgsym packages and the source package, with dpkg-buildpackage
# from a copy of the sources in build/deb-src. DEB_BUILD_PROFILES=pkg.tarnwick.nowindow
# builds them without Qt and without the window's package.
package:
	tools/install-deps.sh package
	packaging/build-debs.sh $(BUILD_DIR)

# All three programs (the window, tarnwick-ctl, tarnwickd), as install and
# package need them.
programs:
	tools/install-deps.sh package
	$(call configure,$(BUILD_DIR),-DBUILD_TESTING=OFF -DTARNWICK_BUILD_BENCH=OFF -DTARNWICK_BUILD_SERVICE=ON)
	cmake --build $(BUILD_DIR)
