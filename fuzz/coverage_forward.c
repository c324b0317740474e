/* Coverage for the fuzz harnesses under the sanitizer build; preloaded ahead of the
 * sanitizer runtime by tools/sanitize.
 *
 * The fuzzer linked into atheris registers its coverage counters and reports comparisons
 * through the sanitizer coverage interface. The sanitizer runtime has empty weak
 * definitions of that interface, and those are what the fuzzer's calls would reach: it
 * would fuzz blind. The definitions here come first instead and hand each call to the
 * fuzzer's own definition, found in the atheris module once it is loaded.
 *
 * The native library of the sanitizer build calls __sanitizer_cov_trace_pc in every basic
 * block (gcc's -fsanitize-coverage=trace-pc); each call counts in a table of counters by
 * a hash of its address. zelto_fuzz_coverage_start(), called by a harness before fuzzing,
 * hands that table to the fuzzer as one more module of counters. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

static void* fuzzer;
static int fuzzing; /* set by zelto_fuzz_coverage_start */

static int find_fuzzer(struct dl_phdr_info* info, size_t size, void* path) {
    (void)size;
    if (info->dlpi_name && strstr(info->dlpi_name, "atheris/core_with_libfuzzer")) {
        *(const char**)path = info->dlpi_name;
        return 1;
    }
    return 0;
}

/* The fuzzer's own definition of `name`; null while atheris is not loaded. */
static void* fuzzer_symbol(const char* name) {
    if (!fuzzer) {
        const char* path = NULL;
        dl_iterate_phdr(find_fuzzer, &path);
        if (!path || !(fuzzer = dlopen(path, RTLD_NOW | RTLD_NOLOAD))) return NULL;
    }
    return dlsym(fuzzer, name);
}

/* Registrations are looked up whenever they come (they are rare); the comparisons only
 * once fuzzing has started. */
#define FORWARD(name, params, args, when)                                  \
    void name params {                                                     \
        static void(*real) params;                                         \
        if (!real && (when)) real = (void(*) params)fuzzer_symbol(#name);  \
        if (real) real args;                                               \
    }
#define FORWARD_CMP(name, params, args) FORWARD(name, params, args, fuzzing)

FORWARD(__sanitizer_cov_8bit_counters_init, (uint8_t* start, uint8_t* stop), (start, stop), 1)
FORWARD(__sanitizer_cov_pcs_init, (const uintptr_t* start, const uintptr_t* stop), (start, stop), 1)
FORWARD_CMP(__sanitizer_cov_trace_pc_indir, (uintptr_t callee), (callee))
FORWARD_CMP(__sanitizer_cov_trace_cmp1, (uint8_t a, uint8_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_cmp2, (uint16_t a, uint16_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_cmp4, (uint32_t a, uint32_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_cmp8, (uint64_t a, uint64_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_const_cmp1, (uint8_t a, uint8_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_const_cmp2, (uint16_t a, uint16_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_const_cmp4, (uint32_t a, uint32_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_const_cmp8, (uint64_t a, uint64_t b), (a, b))
FORWARD_CMP(__sanitizer_cov_trace_switch, (uint64_t value, uint64_t* cases), (value, cases))
FORWARD_CMP(__sanitizer_cov_trace_div4, (uint32_t value), (value))
FORWARD_CMP(__sanitizer_cov_trace_div8, (uint64_t value), (value))
FORWARD_CMP(__sanitizer_cov_trace_gep, (uintptr_t index), (index))

#define COUNTERS (1 << 16)
static uint8_t counters[COUNTERS];
/* One (address, flags) pair per counter; the addresses are the counters' indices, as the
 * blocks behind a counter are not known. */
static uintptr_t pcs[2 * COUNTERS];

void __sanitizer_cov_trace_pc(void) {
    const uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    counters[(pc ^ (pc >> 15)) & (COUNTERS - 1)]++;
}

void zelto_fuzz_coverage_start(void) {
    if (fuzzing) return;
    fuzzing = 1;
    for (uintptr_t i = 0; i < COUNTERS; ++i) pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + COUNTERS);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * COUNTERS);
}
