/* The additions' header compiled as C11 (strict, warnings as errors) and
 * linked from C against the shared library: each declared function resolves
 * to an exported, unmangled symbol, and the host heap and the seek keep
 * their contracts through the C-linked interface. */
#include "kinobex_ext.h"

#include <stdio.h>
#include <stdlib.h>

_Static_assert(STREAMER_HEAP_IN_USE == 40 && STREAMER_BAD_ARGUMENT == 41, "status codes of the additions");

/* Every function of the header, by address: a missing or hidden export fails the link. */
typedef void (*AnyFn)(void);
static const AnyFn kExtExports[] = {
    /* The host's heap */
    (AnyFn)Streamer_SetAllocator,
    /* Seeking */
    (AnyFn)Streamer_SeekToFrame,
    (AnyFn)Streamer_GetSoundPlace,
    /* Why a movie is late */
    (AnyFn)Streamer_GetLateReasons,
    /* The sound decoders' states */
    (AnyFn)Streamer_ResetSoundDecoders,
};

static int checks = 0, failures = 0;
static void check(int ok, const char* what) {
    ++checks;
    if (!ok) {
        ++failures;
        printf("c_ext_header_check: FAILED: %s\n", what);
    }
}

/* A host heap that counts the blocks it has out. */
typedef struct HostHeap {
    int taken;
    int out;
} HostHeap;

static void* KINOBEX_CALL host_alloc(void* user, size_t size) {
    HostHeap* h = (HostHeap*)user;
    h->taken += 1;
    h->out += 1;
    return malloc(size);
}
static void* KINOBEX_CALL host_zalloc(void* user, size_t size) {
    HostHeap* h = (HostHeap*)user;
    h->taken += 1;
    h->out += 1;
    return calloc(size, 1);
}
static void KINOBEX_CALL host_free(void* user, void* block) {
    ((HostHeap*)user)->out -= 1;
    free(block);
}
static void KINOBEX_CALL half_full(SoundHandle* handle) { (void)handle; }

int main(void) {
    for (size_t i = 0; i < sizeof kExtExports / sizeof kExtExports[0]; ++i)
        check(kExtExports[i] != NULL, "export resolves");

    HostHeap heap = {0, 0};
    check(Streamer_SetAllocator(host_alloc, host_zalloc, host_free, &heap) == STREAMER_OK, "a host heap is taken");
    {
        SoundHandle* sound = NULL;
        VideoHandle* video = NULL;
        check(Streamer_InitSound(half_full, &sound, 512, 4, 0, 64, 1) == STREAMER_OK, "a channel from the host heap");
        check(Streamer_InitVideo(&video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0) == STREAMER_OK, "a video channel too");
        check(heap.taken > 2 && heap.out == heap.taken, "every block came from the host");
        check(Streamer_SetAllocator(NULL, NULL, NULL, NULL) == STREAMER_HEAP_IN_USE, "refused while records are live");
        Streamer_ShutDownSound(sound);
        Streamer_ShutDownVideo(video);
        check(heap.out == 0, "every block went back to the host");
    }
    check(Streamer_SetAllocator(host_alloc, NULL, NULL, &heap) == STREAMER_BAD_ARGUMENT, "no release function");
    check(Streamer_SetAllocator(NULL, NULL, NULL, NULL) == STREAMER_OK, "the C library's heap again");

    check(Streamer_SeekToFrame(NULL, NULL, NULL, 0) == STREAMER_NULL_HANDLE, "a seek without a stream is 38");

    printf("c_ext_header_check: %d checks, %d failed (%u-bit build)\n", checks, failures,
           (unsigned)(sizeof(void*) * 8));
    return failures == 0 ? 0 : 1;
}
