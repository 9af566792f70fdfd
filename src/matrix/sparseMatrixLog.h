// The log of entries appended out of turn (sparseMatrix::pendingEntries),
// private to the units of sparseMatrix; what it is for is said in
// sparseMatrixLog.cpp.
#ifndef ZELVANE_MATRIX_SPARSEMATRIXLOG_H
#define ZELVANE_MATRIX_SPARSEMATRIXLOG_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "matrix/sparseMatrix.h"
#include "util/bigBlock.h"

struct sparseMatrix::pendingEntries {
  static constexpr int kBlockShift = 8;
  static constexpr int kBlockRows = 1 << kBlockShift;
  static constexpr int kChunkEntries = 256;
  static_assert(kBlockRows <= 256, "a row within a block fits a byte");
  // Every chunk of a block but its last is full.
  struct chunk {
    chunk* next;  // the block's next chunk, or null
    uint8_t rows[kChunkEntries];  // row within the block
    int cols[kChunkEntries];
    double vals[kChunkEntries];
  };
  // Chunks come from slabs of 64 KiB, 128 KiB, 256 KiB, ..., each a fresh
  // block (util/bigBlock.h) that is never moved. A large log takes the
  // chunks of each range of blocks (a shard) from slabs of its own, so
  // that a merge, which places the blocks from the last one down, can give
  // up a shard's slabs as soon as it has placed the shard: their pages
  // then back the rest of the merged arena instead of fresh ones.
  static constexpr int kSlabs = 40;
  static constexpr int kShards = 8;
  static constexpr long long kShardBlocks = 512;  // the fewest blocks of a shard
  // Chunks from spare to readyEnd had their pages asked for ahead, a
  // stretch of kReadyChunks at a time (zelvane::prepareForWriting). Once
  // the slabs reach kBackgroundSlab bytes, the page thread takes
  // kPostedChunks at a time ahead of that (zelvane::prepareAhead), up to
  // postedEnd: those are not asked for again.
  static constexpr int kReadyChunks = 32;
  static constexpr int kPostedChunks = 8 * kReadyChunks;
  static constexpr size_t kBackgroundSlab = size_t(1) << 20;
  struct slabChain {
    chunk* slabs[kSlabs] = {};
    int nbSlabs = 0;
    // The next free chunk of the last slab (null once that slab is given
    // up), and the end of that slab.
    chunk* spare = nullptr;
    chunk* slabEnd = nullptr;
    chunk* readyEnd = nullptr;
    chunk* postedEnd = nullptr;
  };
  slabChain chains[kShards];
  int shards = 1;
  long long shardBlocks = 1;  // blocks per shard, the last one's aside
  long long blocks = 0;
  chunk** first = nullptr;  // per block: its first chunk, or null
  // Per block: its last chunk (or null) and the entries in it, side by
  // side, so that an append reads one small table it keeps in cache.
  struct blockEnd {
    chunk* last;
    int used;
  };
  blockEnd* ends = nullptr;
  int* active = nullptr;    // the blocks holding entries, nbActive of them
  long long nbActive = 0;
  long long entries = 0;
  // Per row: its entries in the log, counted as they come so that a merge
  // walks each block's chunks once.
  int* perRow = nullptr;
  long long rows = 0;

  // While a log lives, the pages of its shards given up and of the logs
  // dropped before it back the arenas of the matrices being packed
  // (zelvane::bigRecycle).
  zelvane::keepPages keeper;

  ~pendingEntries() {
    for (int s = 0; s < shards; s++) giveUpShard(s);
    free(first);
    free(ends);
    free(active);
    free(perRow);
  }
  static size_t slabBytes(int k) { return size_t(1) << (16 + k); }
  // The shard of block b, and the first block of shard s.
  int shardOf(long long b) const { return static_cast<int>(b / shardBlocks); }
  long long shardStart(int s) const { return s * shardBlocks; }
  // Gives up the last slab of chain c (zelvane::bigRecycle): only its
  // chunks up to the last one handed out or asked for ahead were ever
  // written.
  static void recycleSlab(slabChain& c);
  // Gives up every slab of shard s: its blocks' entries are gone.
  void giveUpShard(int s) {
    while (chains[s].nbSlabs > 0) recycleSlab(chains[s]);
  }
  // A log for `rows` rows, or null when memory is exhausted.
  static pendingEntries* create(long long rows);
  // Appends (i, j, x); false when memory is exhausted.
  bool add(int i, int j, double x) {
    const long long b = i >> kBlockShift;
    blockEnd& end = ends[b];
    if (end.last == nullptr || end.used == kChunkEntries) {
      if (newChunk(b) == nullptr) return false;
    }
    chunk* c = end.last;
    const int k = end.used++;
    c->rows[k] = static_cast<uint8_t>(i & (kBlockRows - 1));
    c->cols[k] = j;
    c->vals[k] = x;
    perRow[i]++;
    entries++;
    return true;
  }
  chunk* newChunk(long long b);
  // Empties the log, keeping its first slab.
  void clear();
  // Counts the entries of each row of block b in count[] (indexed by the
  // row within the block, all zero on entry) and lists the rows met in
  // touched[] in order of first entry; returns how many.
  int tally(long long b, int* count, int* touched) const;
  // Asks for the start of chunk c's three arrays: a block's chunks lie
  // apart in the slabs, and the walk would otherwise wait at each one for
  // its link and its first entries.
  static void prefetchChunk(const chunk* c) {
    for (int k = 0; k < kChunkEntries; k += 64) prefetchRead(c->rows + k);
    prefetchRead(c->cols);
    prefetchRead(c->cols + 16);
    prefetchRead(c->vals);
    prefetchRead(c->vals + 8);
  }
  template <class F>
  void forEach(long long b, F f) const {
    for (const chunk* c = first[b]; c != nullptr; c = c->next) {
      if (c->next != nullptr) prefetchChunk(c->next);
      const int used = c->next != nullptr ? kChunkEntries : ends[b].used;
      for (int k = 0; k < used; k++) f(c->rows[k], c->cols[k], c->vals[k]);
    }
  }
};

// The usual case inline: one more entry for a log already started, far
// from the longest row.
inline bool sparseMatrix::logEntry(int i, int j, double x) {
  pendingEntries* log = pending.load(std::memory_order_relaxed);
  if (log != nullptr && slotsUsed + log->entries < kLongestRow) return log->add(i, j, x);
  return startLog(i, j, x);
}

#endif
