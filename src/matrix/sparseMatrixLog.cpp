// Entries appended out of turn: the log that holds them (sparseMatrix::
// pendingEntries) and the two ways out of it, settled into the loose layout
// for a reader or merged into the packed layout by pack().
//
// Filling out of turn (entry k of every row, then entry k + 1) would move
// each row again and again, leave the arena full of abandoned slots and
// write all over it. Instead, the entries of rows without a free slot go
// to a log split by blocks of consecutive rows: each block chains
// fixed-size chunks that hold its entries in the order they came (row
// within the block, column, value), so that appending writes a few
// sequential streams per block and nothing else. pack() then lays the rows
// out one block at a time, straight into the packed blocks: what the
// block's rows held, then their logged entries in order; the block's
// stretch of the result stays in cache while it is written.
#include <algorithm>
#include <numeric>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>

#include "matrix/sparseMatrixLog.h"
#include "util/bigBlock.h"
#include "util/workerPool.h"

sparseMatrix::pendingEntries* sparseMatrix::pendingEntries::create(long long rows) {
  pendingEntries* log = new (std::nothrow) pendingEntries();
  if (log == nullptr) return nullptr;
  log->blocks = rows > 0 ? (rows + kBlockRows - 1) >> kBlockShift : 1;
  log->shards = static_cast<int>(std::min<long long>(kShards, std::max<long long>(1, log->blocks / kShardBlocks)));
  log->shardBlocks = (log->blocks + log->shards - 1) / log->shards;
  const size_t count = static_cast<size_t>(log->blocks);
  log->first = static_cast<chunk**>(calloc(count, sizeof(chunk*)));
  log->ends = static_cast<blockEnd*>(calloc(count, sizeof(blockEnd)));
  log->active = static_cast<int*>(malloc(sizeof(int) * count));
  log->rows = rows > 0 ? rows : 1;
  log->perRow = static_cast<int*>(calloc(static_cast<size_t>(log->rows), sizeof(int)));
  if (log->first == nullptr || log->ends == nullptr || log->active == nullptr || log->perRow == nullptr) {
    delete log;
    return nullptr;
  }
  return log;
}

sparseMatrix::pendingEntries::chunk* sparseMatrix::pendingEntries::newChunk(long long b) {
  slabChain& ch = chains[shardOf(b)];
  if (ch.spare == ch.slabEnd) {
    if (ch.nbSlabs == kSlabs) return nullptr;
    chunk* slab = static_cast<chunk*>(zelvane::bigAlloc(slabBytes(ch.nbSlabs)));
    if (slab == nullptr) return nullptr;
    ch.slabs[ch.nbSlabs] = ch.spare = ch.readyEnd = ch.postedEnd = slab;
    ch.slabEnd = slab + slabBytes(ch.nbSlabs) / sizeof(chunk);
    ch.nbSlabs++;
  }
  if (ch.spare == ch.readyEnd) {
    ch.readyEnd = ch.slabEnd - ch.spare > kReadyChunks ? ch.spare + kReadyChunks : ch.slabEnd;
    chunk* const from = std::max(ch.spare, ch.postedEnd);
    if (from < ch.readyEnd) zelvane::prepareForWriting(from, sizeof(chunk) * static_cast<size_t>(ch.readyEnd - from));
    if (slabBytes(ch.nbSlabs - 1) >= kBackgroundSlab && ch.postedEnd - ch.readyEnd < kPostedChunks / 2) {
      chunk* ahead = std::max(ch.readyEnd, ch.postedEnd);
      chunk* to = ch.slabEnd - ahead > kPostedChunks ? ahead + kPostedChunks : ch.slabEnd;
      if (to > ahead && zelvane::prepareAhead(ahead, sizeof(chunk) * static_cast<size_t>(to - ahead))) ch.postedEnd = to;
    }
  }
  chunk* c = ch.spare++;
  c->next = nullptr;
  blockEnd& end = ends[b];
  if (end.last == nullptr) {
    first[b] = c;
    active[nbActive++] = static_cast<int>(b);
  } else {
    end.last->next = c;
  }
  end.last = c;
  end.used = 0;
  return c;
}

void sparseMatrix::pendingEntries::recycleSlab(slabChain& c) {
  chunk* slab = c.slabs[--c.nbSlabs];
  const chunk* end = slab + slabBytes(c.nbSlabs) / sizeof(chunk);
  if (c.spare != nullptr) {
    // The slab chunks are handed out from.
    end = std::max(c.spare, std::max(c.readyEnd, c.postedEnd));
    c.spare = c.slabEnd = c.readyEnd = c.postedEnd = nullptr;
  }
  zelvane::bigRecycle(slab, sizeof(chunk) * static_cast<size_t>(end - slab));
}

void sparseMatrix::pendingEntries::clear() {
  for (long long a = 0; a < nbActive; a++) {
    const long long base = static_cast<long long>(active[a]) << kBlockShift;
    std::fill(perRow + base, perRow + std::min(rows, base + kBlockRows), 0);
    first[active[a]] = nullptr;
    ends[active[a]] = blockEnd{nullptr, 0};
  }
  nbActive = 0;
  entries = 0;
  // Each chain keeps its first slab.
  for (int s = 0; s < shards; s++) {
    slabChain& c = chains[s];
    while (c.nbSlabs > 1) recycleSlab(c);
    c.spare = c.readyEnd = c.postedEnd = c.slabs[0];
    c.slabEnd = c.nbSlabs > 0 ? c.slabs[0] + slabBytes(0) / sizeof(chunk) : nullptr;
  }
}

int sparseMatrix::pendingEntries::tally(long long b, int* count, int* touched) const {
  int n = 0;
  forEach(b, [&](int r, int, double) {
    if (count[r]++ == 0) touched[n++] = r;
  });
  return n;
}

namespace {

// Serializes settling: readers of one matrix on several threads settle its
// log once (settling is rare, one lock for all matrices is enough).
std::mutex settling;

// Room for a row of `want` entries that moves: as many again plus two, so
// that a row settled again and again moves O(log length) times.
int roomFor(int want, int longest) {
  const long long room = 2LL * want + 2;
  return room > longest ? longest : static_cast<int>(room);
}

}  // namespace

bool sparseMatrix::startLog(int i, int j, double x) {
  pendingEntries* log = pending.load(std::memory_order_relaxed);
  // Row i holds at most slotsUsed entries plus all those waiting: only
  // when that could pass the longest row is its length needed exactly,
  // from the loose layout with nothing waiting.
  const long long waiting = log != nullptr ? log->entries : 0;
  if (slotsUsed + waiting >= kLongestRow) {
    if (log != nullptr) {
      try {
        settle();
      } catch (const std::bad_alloc&) {
        return false;
      }
      log = nullptr;
    }
    if (rowCount == nullptr && !loosen()) return false;
    if (rowCount[i] == kLongestRow) return false;
  }
  if (log == nullptr) {
    log = spareLog != nullptr ? spareLog : pendingEntries::create(origSize);
    if (log == nullptr) return false;
    spareLog = nullptr;
  }
  if (!log->add(i, j, x)) {
    if (log->entries == 0) spareLog = log;
    return false;
  }
  if (pending.load(std::memory_order_relaxed) == nullptr && rowCount == nullptr) {
    pendingTail = tailRow;
    tailRow = -1;
  }
  pending.store(log, std::memory_order_relaxed);
  return true;
}

void sparseMatrix::settle() const {
  std::lock_guard<std::mutex> hold(settling);
  if (pending.load(std::memory_order_acquire) == nullptr) return;
  // Entries wait only in a matrix that was appended to, never in an object
  // defined const: what changes is how the rows are held, not what they
  // hold.
  sparseMatrix* self = const_cast<sparseMatrix*>(this);
  if (rowCount == nullptr) {
    self->tailRow = pendingTail;
    if (!self->loosen()) {
      self->tailRow = -1;
      throw std::bad_alloc();
    }
  }
  self->settleInRows();
}

// Two passes over the log: the first adds up the room taken by the rows
// that outgrow their slots, reserved at once so that nothing changes when
// memory is exhausted; the second moves those rows to the end of the arena
// and appends each logged entry to its row.
void sparseMatrix::settleInRows() {
  pendingEntries* log = pending.load(std::memory_order_relaxed);
  int count[pendingEntries::kBlockRows] = {};
  int touched[pendingEntries::kBlockRows];
  // Calls grow(r, want) for every row r with logged entries, want being
  // its length with them; then, when `append`, appends the block's
  // entries to their rows.
  auto walk = [&](bool append, auto grow) {
    for (long long a = 0; a < log->nbActive; a++) {
      const long long b = log->active[a];
      const long long base = b << pendingEntries::kBlockShift;
      const int n = log->tally(b, count, touched);
      for (int t = 0; t < n; t++) {
        grow(base + touched[t], rowCount[base + touched[t]] + count[touched[t]]);
        count[touched[t]] = 0;
      }
      if (!append) continue;
      log->forEach(b, [&](int row, int col, double x) {
        const long long r = base + row;
        const long long at = rowStart[r] + rowCount[r]++;
        slotCols[at] = col;
        slotVals[at] = x;
      });
    }
  };
  long long need = 0;
  walk(false, [&](long long r, int want) {
    if (want > rowCap[r]) need += roomFor(want, kLongestRow);
  });
  if (need > 0 && !reserveSlots(need)) throw std::bad_alloc();
  walk(true, [&](long long r, int want) {
    if (want <= rowCap[r]) return;
    const int room = roomFor(want, kLongestRow);
    moveSlots(rowStart[r], slotsUsed, rowCount[r]);
    rowStart[r] = slotsUsed;
    rowCap[r] = room;
    slotsUsed += room;
    tailRow = r;
  });
  log->clear();
  spareLog = log;
  pending.store(nullptr, std::memory_order_release);
}

namespace {

// Copies n slots between two arenas; most rows are short.
inline void copySlots(int* toCols, double* toVals, const int* cols, const double* vals, int n) {
  if (n > 16) {
    memcpy(toCols, cols, sizeof(int) * n);
    memcpy(toVals, vals, sizeof(double) * n);
    return;
  }
  for (int k = 0; k < n; k++) {
    toCols[k] = cols[k];
    toVals[k] = vals[k];
  }
}

}  // namespace

// The loose layout: row by row in row order into fresh blocks. The compact
// one: in place (mergeInPlace).
bool sparseMatrix::mergePending() {
  pendingEntries* log = pending.load(std::memory_order_relaxed);
  const bool compact = rowCount == nullptr;
  const long long total = log->entries + (compact ? slotsUsed : std::accumulate(rowCount, rowCount + origSize, 0LL));
  if (total > kNarrowLimit && narrowStart != nullptr && !widenOffsets()) return false;
  if (compact) {
    if (!mergeInPlace(*log, total)) return false;
  } else {
    const size_t held = static_cast<size_t>(total + kReadAhead);
    int* cols = static_cast<int*>(zelvane::bigAlloc(sizeof(int) * held));
    double* vals = static_cast<double*>(zelvane::bigAlloc(sizeof(double) * held));
    if (cols == nullptr || vals == nullptr) {
      zelvane::bigFree(cols);
      zelvane::bigFree(vals);
      return false;
    }
    long long next[pendingEntries::kBlockRows];
    long long at = 0;
    long long ready = 0;  // the pages of slots before it were asked for ahead
    long long posted = 0;
    for (long long b = 0; b < log->blocks; b++) {
      if (at + kReadyAhead / 2 > ready) {
        const long long from = ready;
        ready = std::min(static_cast<long long>(held), at + kReadyAhead);
        readyStretch(cols, vals, from, ready, posted, static_cast<long long>(held), false, kPostedStretches);
      }
      const long long base = b << pendingEntries::kBlockShift;
      const int rows = static_cast<int>(std::min<long long>(pendingEntries::kBlockRows, origSize - base));
      const bool logged = log->first[b] != nullptr;
      const int* count = log->perRow + base;
      for (int k = 0; k < rows; k++) {
        const long long r = base + k;
        const int n = rowCount[r];
        copySlots(cols + at, vals + at, slotCols + rowStart[r], slotVals + rowStart[r], n);
        rowStart[r] = at;
        at += n;
        if (logged) {
          next[k] = at;
          at += count[k];
        }
      }
      if (logged) {
        log->forEach(b, [&](int row, int col, double x) {
          const long long to = next[row]++;
          cols[to] = col;
          vals[to] = x;
        });
      }
    }
    adoptSlots(cols, vals, total, static_cast<long long>(held));
  }
  setOffset(origSize, total);
  free(rowCount);
  free(rowCap);
  rowCount = nullptr;
  rowCap = nullptr;
  tailRow = origSize - 1;
  dropPending();
  return true;
}

// The arena grows to its final size (by moving pages, not entries), then
// the rows move towards its end, the last one first: a row's new start is
// its old one plus the entries logged for the rows before it, so no row
// lands on one not yet moved. Once the rows of a block have moved, its
// logged entries fill the gaps left after them. Only the grown part of the
// arena is new memory.
//
// Blocks need not wait for every block above them, only for those whose
// rows they would overwrite: once the blocks from hi up have moved, the
// slots from the old start of block hi up hold nothing still to be read,
// and every block whose new place lies there can move at the same time as
// the others. A large matrix moves its blocks so, in rounds, on two
// threads; the entries land where the walk from the top puts them, so the
// result is the same.
//
// A round stays within a shard of the log. Once a shard is placed its
// slabs are given up, and their pages (with those of logs dropped before)
// back the grown arena just ahead of the walk, a round at a time, instead
// of fresh pages from the system.
bool sparseMatrix::mergeInPlace(pendingEntries& log, long long total) {
  const long long used = slotsUsed;
  // The slots from grown up were not part of the arena: their pages were
  // never written.
  const long long grown = std::max(used, slotsHeld);
  if (!reserveSlots(total + kReadAhead - used, false)) return false;
  const long long blocks = log.blocks;
  // Per block b: its old start (oldAt) and the entries logged for the rows
  // before it (before); its new start is their sum. Without room for them,
  // or for a small matrix of one shard, one walk from the top.
  const bool twoThreads = total >= kParallelMerge && zelvane::workerPool::cores() > 1;
  long long* oldAt = nullptr;
  if (twoThreads || log.shards > 1)
    oldAt = static_cast<long long*>(malloc(sizeof(long long) * 2 * static_cast<size_t>(blocks + 1)));
  std::unique_ptr<zelvane::workerPool> pool;
  if (oldAt != nullptr && twoThreads) {
    try {
      pool.reset(new zelvane::workerPool(2));
    } catch (...) {
      // No second thread to be had: one walk a round.
    }
  }
  if (oldAt == nullptr) {
    backSlots(grown, slotsHeld);
    mergeBlocks(log, 0, blocks, log.entries, used);
    slotsUsed = total;
    return true;
  }
  long long* before = oldAt + blocks + 1;
  before[0] = 0;
  for (long long b = 0; b < blocks; b++) {
    const long long base = b << pendingEntries::kBlockShift;
    oldAt[b] = base > pendingTail ? used : offsetAt(base);
    const int rows = static_cast<int>(std::min<long long>(pendingEntries::kBlockRows, origSize - base));
    long long logged = 0;
    for (int k = 0; k < rows; k++) logged += log.perRow[base + k];
    before[b + 1] = before[b] + logged;
  }
  oldAt[blocks] = used;
  auto newAt = [&](long long b) { return oldAt[b] + before[b]; };
  long long backed = slotsHeld;  // the grown arena from here up is backed
  for (long long hi = blocks; hi > 0;) {
    // This round: block hi - 1, and the blocks of its shard below it whose
    // new place lies at or above the old start of block hi (all of them
    // on one thread).
    const int shard = log.shardOf(hi - 1);
    const long long floor = log.shardStart(shard);
    long long lo = hi - 1;
    while (lo > floor && (pool == nullptr || newAt(lo - 1) >= oldAt[hi])) lo--;
    // The round's slots, and those that its walks ready ahead below them.
    const long long from = std::max(grown, newAt(lo) - (kPostedStretches + 1) * kReadyAhead);
    if (from < backed) {
      backSlots(from, backed);
      backed = from;
    }
    if (pool == nullptr || newAt(hi) - newAt(lo) < kParallelRound) {
      mergeBlocks(log, lo, hi, before[hi], oldAt[hi]);
    } else {
      // Two walks of about as many entries each.
      const long long half = newAt(lo) + (newAt(hi) - newAt(lo)) / 2;
      long long mid = lo + 1;
      while (mid < hi - 1 && newAt(mid) < half) mid++;
      auto walk = [&](int task) {
        if (task == 0)
          mergeBlocks(log, lo, mid, before[mid], oldAt[mid]);
        else
          mergeBlocks(log, mid, hi, before[hi], oldAt[hi]);
      };
      pool->forEach(2, walk);
    }
    if (lo == floor) log.giveUpShard(shard);
    hi = lo;
  }
  free(oldAt);
  slotsUsed = total;
  return true;
}

// Backs slots [from, to) of the grown arena, which hold nothing yet, with
// kept pages (zelvane::backWithKept).
void sparseMatrix::backSlots(long long from, long long to) {
  zelvane::backWithKept(slotCols, sizeof(int) * static_cast<size_t>(from), sizeof(int) * static_cast<size_t>(to));
  zelvane::backWithKept(slotVals, sizeof(double) * static_cast<size_t>(from), sizeof(double) * static_cast<size_t>(to));
}

// Blocks hi - 1 down to lo: `shift` is the count of entries logged for
// the rows before block hi, `oldEnd` the old start of block hi. The grown
// part of the arena (from slotsUsed up) has its pages asked for a stretch
// at a time just ahead of the writes, which then find them in cache (and
// the stretch below it in the background).
void sparseMatrix::mergeBlocks(const pendingEntries& log, long long lo, long long hi, long long shift, long long oldEnd) {
  const long long used = slotsUsed;
  const long long tail = pendingTail;
  long long readyFrom = oldEnd + shift;
  long long posted = readyFrom;
  long long next[pendingEntries::kBlockRows];
  for (long long b = hi - 1; b >= lo; b--) {
    const long long base = b << pendingEntries::kBlockShift;
    const int rows = static_cast<int>(std::min<long long>(pendingEntries::kBlockRows, origSize - base));
    const bool logged = log.first[b] != nullptr;
    const int* count = log.perRow + base;
    long long blockLogged = 0;
    for (int k = 0; k < rows; k++) blockLogged += count[k];
    const long long lowest = (base > tail ? used : offsetAt(base)) + shift - blockLogged;
    if (lowest < readyFrom && readyFrom > used) {
      const long long from = std::max(used, std::min(lowest, readyFrom - kReadyAhead));
      readyStretch(slotCols, slotVals, from, readyFrom, posted, used, true, kPostedStretches);
      readyFrom = from;
    }
    for (int k = rows - 1; k >= 0; k--) {
      const long long r = base + k;
      shift -= count[k];
      const long long from = r > tail ? used : offsetAt(r);
      const int n = static_cast<int>(oldEnd - from);
      const long long to = from + shift;
      if (to != from) moveSlots(from, to, n);
      setOffset(r, to);
      next[k] = to + n;
      oldEnd = from;
    }
    if (logged) {
      log.forEach(b, [&](int row, int col, double x) {
        const long long at = next[row]++;
        slotCols[at] = col;
        slotVals[at] = x;
      });
    }
  }
}

void sparseMatrix::dropPending() {
  delete pending.load(std::memory_order_relaxed);
  delete spareLog;
  pending.store(nullptr, std::memory_order_release);
  spareLog = nullptr;
}

long long sparseMatrix::pendingBytes() const {
  long long bytes = 0;
  const pendingEntries* logs[2] = {pending.load(std::memory_order_relaxed), spareLog};
  for (const pendingEntries* log : logs) {
    if (log == nullptr) continue;
    for (int s = 0; s < log->shards; s++)
      for (int k = 0; k < log->chains[s].nbSlabs; k++)
        bytes += static_cast<long long>(pendingEntries::slabBytes(k));
    bytes += static_cast<long long>(sizeof(void*) + sizeof(pendingEntries::blockEnd) + sizeof(int)) * log->blocks;
    bytes += static_cast<long long>(sizeof(int)) * log->rows;
  }
  return bytes;
}
