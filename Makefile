# Atajos sobre CMake. `make run` compila y abre el programa; `make test` compila y corre todas las pruebas.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-san test-tsan fuzz bench demo clean

deps:
	bash scripts/instalar_dependencias.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLICORD_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Solo el programa, sin las pruebas ni los benchmarks.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target pellicord
	./$(BUILD)/pellicord

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Las mismas pruebas con AddressSanitizer y UndefinedBehaviorSanitizer.
test-san:
	$(MAKE) test BUILD=build-san CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DPELLICORD_SANITIZERS=ON"

# Las pruebas del núcleo y de la aplicación con ThreadSanitizer.
test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DPELLICORD_TSAN=ON"

# Cada objetivo de fuzzing corre FUZZ_SEGUNDOS segundos.
FUZZ_SEGUNDOS ?= 30
fuzz: deps
	bash scripts/fuzz.sh $(FUZZ_SEGUNDOS)

bench: build
	bash scripts/bench.sh $(BUILD) $(JOBS)

# El programa contra una comunidad de demostración en 127.0.0.1, sin el servidor de la comunidad:
# el núcleo de BUILD con los valores de la demostración y una carpeta personal desechable
# (scripts/demo.sh); la comunidad y la captura quedan en build-demo.
demo: configure
	bash scripts/demo.sh $(BUILD) $(JOBS)

clean:
	rm -rf build build-san build-tsan build-fuzz build-demo
