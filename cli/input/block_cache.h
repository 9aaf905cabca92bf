// What has been read of one file: each byte read from its descriptor once
// and kept, so that every later read of it, by the checks, the mends or a
// decoder, gives the same byte.
//
// Promises: no byte is read from the descriptor twice, not even one let go
// (release_extents_read: a read of it gives no bytes); a read that comes
// back short (the file was cut since it was opened) ends the file there for
// every later read; no more than the cap is ever kept, and where it is
// reached the file ends; once released, nothing is kept or read again.
// Caps: the extents read (longest_extent, shortest_extent, below), and the
// cap on bytes kept, which the opener of the input hands in.
// Callers: input_source.cpp alone. Every call takes the cache's own lock,
// so any number of threads may read one cache, and caches of other inputs
// never wait for each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/input/byte_spans.h"

// A read just where a kept extent ends reads twice what that extent holds,
// at least shortest_run_extent and up to the longest, so that a decoder
// reading its file in order soon reads it a mebibyte at a time; a read
// elsewhere reads what it asked for, at least the shortest.
constexpr uint64_t longest_extent = uint64_t{1} << 20;
constexpr uint64_t shortest_run_extent = uint64_t{1} << 16;
constexpr uint64_t shortest_extent = uint64_t{1} << 10;
// The smallest step in which the kept bytes' room is made usable.
constexpr uint64_t usable_step = uint64_t{1} << 20;

struct source_cache;

// The cache of a file `size` bytes long, keeping at most `cap` of them;
// nullptr when there is no memory for it.
source_cache* make_source_cache(uint64_t size, uint64_t cap);
void free_source_cache(source_cache* cache);

// The file's size when the cache was made.
uint64_t cached_file_size(const source_cache& cache);

// Up to `room` bytes from `offset` on into `buffer`, reading from
// `descriptor` what is not kept yet, but only while fewer than `wanted`
// bytes are in; returns how many were copied.
size_t read_cached(source_cache& cache, int descriptor, uint64_t offset, uint8_t* buffer,
                   size_t wanted, size_t room);

// As read_cached with `wanted` and `room` both `count`, except that bytes
// not kept yet are read straight into `buffer` and are not kept.
size_t copy_cached(source_cache& cache, int descriptor, uint64_t offset, uint8_t* buffer,
                   size_t count);

// Frees what is kept; every read from then on gives no bytes.
void release_cache(source_cache& cache);

// What is kept now stays kept until release_cache, whatever
// release_extents_read is given later.
void keep_until_closed(source_cache& cache);

// Lets go of every extent that lies wholly inside one of `read` and is not
// kept until closed; its room is reused and its whole pages go back to the
// system. A later read that reaches one gives no bytes from there on, and
// read_reached_released then says so (a read ahead that stops there does
// not: only the bytes it wanted count).
void release_extents_read(source_cache& cache, const byte_spans& read);
bool read_reached_released(source_cache& cache);

// Bytes kept: what the cache costs in memory.
uint64_t cached_bytes(source_cache& cache);
