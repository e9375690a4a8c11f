// Tunables and debug output.

#include "support/configurables.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

// Shorthand for the widest upper bound a row may have; a row given it accepts any value from its
// minimum upward.
constexpr int kIntMax = INT_MAX;

// Builds a row that starts unset with the given default. roundTo is the step a set value is
// rounded up to; unit is the factor a K suffix multiplies by (1, 1000 or 1024 in this table), and
// its square is used for M.
constexpr ConfigurableEntry Row(const char* name, int value, int min, int max,
                                int roundTo, int unit) {
  return ConfigurableEntry{name, 0,     value,   min, max, roundTo,
                           unit, value, nullptr, 0,   0};
}

// A row the library carries for the server's sake and never reads.
constexpr ConfigurableEntry Other(const char* name) {
  // Default 0 and range 0 to INT_MAX, so a set value is only clamped from below at 0; with unit 1,
  // "5K" sets 5.
  return Row(name, 0, 0, kIntMax, 1, 1);
}

// Indexes 408 to 410 are reserved: they hold no tunable, have an empty name
// that no lookup matches, and are left out of listings.
constexpr ConfigurableEntry Reserved() { return Row("", 0, 0, 0, 1, 1); }

// Constant-initialised, so other static initialisers may read it.
ConfigurableEntry integerRows[Configurables::IntegerCount + 1] = {
    Row("db", 0, 0, 10, 1, 1),
    Row("diff", 0, 0, 10, 1, 1),
    Row("dm", 0, 0, 10, 1, 1),
    Row("dmc", 0, 0, 10, 1, 1),
    Row("ftp", 0, 0, 10, 1, 1),
    Row("handle", 0, 0, 10, 1, 1),
    Row("lbr", 0, 0, 10, 1, 1),
    Row("map", 0, 0, 10, 1, 1),
    Row("net", 0, 0, 10, 1, 1),
    Row("options", 0, 0, 10, 1, 1),
    Row("peek", 0, 0, 10, 1, 1),
    Row("rcs", 0, 0, 10, 1, 1),
    Row("records", 0, 0, 10, 1, 1),
    Row("rpc", 0, 0, 10, 1, 1),
    Row("server", 0, 0, 10, 1, 1),
    Row("spec", 0, 0, 10, 1, 1),
    Row("track", 0, 0, 10, 1, 1),
    Row("ob", 0, 0, 10, 1, 1),
    Row("viewgen", 0, 0, 10, 1, 1),
    Row("rpl", 0, 0, 10, 1, 1),
    Row("ssl", 0, 0, 10, 1, 1),
    Row("time", 0, 0, 10, 1, 1),
    Row("cluster", 0, 0, 10, 1, 1),
    Row("zk", 0, 0, 10, 1, 1),
    Row("ldap", 0, 0, 10, 1, 1),
    Row("dvcs", 0, 0, 10, 1, 1),
    Row("graph", 0, 0, 10, 1, 1),
    Row("vessick", 0, 0, 10, 1, 1),
    Row("fovr", 0, 0, 10, 1, 1),
    Row("script", 0, 0, 10, 1, 1),
    Row("stg", 0, 0, 30, 1, 1),
    Row("thread", 0, 0, 10, 1, 1),
    Row("exts", 0, 0, 10, 1, 1),
    Row("protect", 1, 0, 10, 1, 1),
    Row("heartbeat", 0, 0, 10, 1, 1),
    Row("shelve", 0, 0, 10, 1, 1),
    Row("sqw", 0, 0, 10, 1, 1),
    Row("stm", 0, 0, 10, 1, 1),
    Row("pcheck", 0, 0, 10, 1, 1),
    Row("topology", 0, 0, 10, 1, 1),
    Row("resource", 0, 0, 10, 1, 1),
    Row("s3", 0, 0, 10, 1, 1),
    Row("suptool", 0, 0, 10, 1, 1),
    Other("cluster.journal.shared"),
    Other("db.checkpoint.bufsize"),
    Other("db.checkpoint.threads"),
    Other("db.checkpoint.worklevel"),
    Other("db.checkpoint.reqlevel"),
    Other("db.checkpoint.numfiles"),
    Other("db.experimental.logging"),
    Other("db.internal.repair"),
    Other("db.isalive"),
    Other("db.jnlack.shared"),
    Other("db.journalrotate.warnthresh"),
    Other("db.monitor.addthresh"),
    Other("db.monitor.interval"),
    Other("db.monitor.minruntime"),
    Other("db.monitor.term.allow"),
    Other("db.monitor.shared"),
    Other("db.page.migrate"),
    Other("db.partition.dropondelete"),
    Other("db.partition.verify"),
    Other("db.peeking"),
    Other("db.peeking.usemaxlock"),
    Other("db.reorg.disable"),
    Other("db.reorg.misorder"),
    Other("db.reorg.occup"),
    Other("db.rt.io"),
    Other("db.trylock"),
    Other("dbarray.putcheck"),
    Other("dbarray.reserve"),
    Other("dbjournal.bufsize"),
    Other("dbjournal.wordsize"),
    Other("dbopen.cache"),
    Other("dbopen.cache.wide"),
    Other("dbopen.freepct"),
    Other("dbopen.mismatch.delay"),
    Other("dbopen.nofsync"),
    Other("dbopen.pagesize"),
    Other("dbopen.retry"),
    Other("diff.binary.rcs"),
    Row("diff.slimit1", 10000000, 10000, kIntMax, 1, 1000),
    Row("diff.slimit2", 100000000, 10000, kIntMax, 1, 1000),
    Row("diff.sthresh", 50000, 1000, kIntMax, 1, 1000),
    Other("dm.altsync.enforce"),
    Other("dm.annotate.maxsize"),
    Other("dm.batch.domains"),
    Other("dm.batch.net"),
    Other("dm.change.restrict.pending"),
    Other("dm.change.skipkeyed"),
    Other("dm.changes.thresh1"),
    Other("dm.changes.thresh2"),
    Other("dm.changeview.openable"),
    Other("dm.client.initroot"),
    Other("dm.client.limitprotects"),
    Other("dm.configure.comment.mandatory"),
    Other("dm.copy.movewarn"),
    Other("dm.domain.accessupdate"),
    Other("dm.domain.accessforce"),
    Other("dm.fetch.preservechangenumbers"),
    Other("dm.flushforce"),
    Other("dm.flushtry"),
    Other("dm.fstat.outputthreshold"),
    Other("dm.fstat.maxcontent"),
    Other("dm.graph.enabled"),
    Other("dm.grep.maxlinelength"),
    Other("dm.grep.maxrevs"),
    Other("dm.grep.maxcontext"),
    Other("dm.info.hide"),
    Other("dm.integ.engine"),
    Other("dm.integ.maxact"),
    Other("dm.integ.maxbranch"),
    Other("dm.integ.streamspec"),
    Other("dm.integ.tweaks"),
    Other("dm.integ.undo"),
    Other("dm.integ.multiplestreams"),
    Other("dm.isalive"),
    Other("dm.keys.hide"),
    Other("dm.labels.search.autoreload"),
    Other("dm.lock.batch"),
    Other("dm.locks.excl.batch.net"),
    Other("dm.locks.global.batch.net"),
    Other("dm.locks.global.result.batch.net"),
    Row("dm.maxkey", 1024, 64, 4096, 1, 1024),
    Other("dm.open.show.globallocks"),
    Other("dm.password.minlength"),
    Other("dm.populate.skipkeyed"),
    Other("dm.protects.allow.admin"),
    Other("dm.protects.exclusioncheck"),
    Other("dm.protects.hide"),
    Other("dm.protects.streamspec"),
    Other("dm.proxy.protects"),
    Other("dm.quick.clients"),
    Other("dm.quick.domains"),
    Other("dm.quick.have"),
    Other("dm.quick.integ"),
    Other("dm.quick.resolve"),
    Other("dm.quick.rev"),
    Other("dm.quick.working"),
    Other("dm.renameuser.scanthresh"),
    Other("dm.repo.noautocreate"),
    Other("dm.repo.unpack"),
    Other("dm.resolve.attrib"),
    Other("dm.resolve.ignoredeleted"),
    Other("dm.rev.scan.thresh"),
    Other("dm.revcx.thresh1"),
    Other("dm.revcx.thresh2"),
    Other("dm.revert.batch"),
    Other("dm.rotatelogwithjnl"),
    Other("dm.shelve.accessupdate"),
    Other("dm.shelve.maxfiles"),
    Other("dm.shelve.maxsize"),
    Other("dm.shelve.promote"),
    Other("dm.status.matchlines"),
    Other("dm.status.matchsize"),
    Other("dm.stream.parentview"),
    Other("dm.stream.components"),
    Other("dm.stream.sparse.branchmax"),
    Other("dm.sync.streamchange"),
    Other("dm.subprotects.grant.admin"),
    Other("dm.topology.lastseenupdate"),
    Other("dm.user.accessupdate"),
    Other("dm.user.accessforce"),
    Other("dm.user.allowselfupdate"),
    Other("dm.user.hideinvalid"),
    Other("dm.user.insecurelogin"),
    Other("dm.user.loginattempts"),
    Other("dm.user.noautocreate"),
    Other("dm.user.numeric"),
    Other("dm.user.resetpassword"),
    Other("dm.user.setinitialpasswd"),
    Other("filesys.atomic.rename"),
    Row("filesys.binaryscan", 65536, 0, kIntMax, 1, 1024),
    Row("filesys.bufsize", 65536, 4096, 10485760, 1, 1024),
    Row("filesys.cachehint", 0, 0, 1, 1, 1),
    Other("filesys.checklinks"),
    Row("filesys.detectunicode", 1, 0, 1, 1, 1),
    Row("filesys.detectutf8", 2, 0, 2, 1, 1),
    Row("filesys.lockdelay", 90, 1, kIntMax, 1, 1),
    Row("filesys.locktimeout", 1000, 0, kIntMax, 1, 1),
    Row("filesys.locktry", 100, 1, kIntMax, 1, 1),
    Row("filesys.maketmp", 10, 1, kIntMax, 1, 1000),
    Row("filesys.maxmap", 1073741824, 0, kIntMax, 1, 1024),
    Row("filesys.maxsymlink", 1024, 1, kIntMax, 1, 1024),
    Row("filesys.maxtmp", 1000000, 1, kIntMax, 1, 1000),
    Row("filesys.restrictsymlinks", 1, 0, 1, 1, 1),
    Row("filesys.utf8bom", 1, 0, 2, 1, 1),
    Other("filesys.extendlowmark"),
    Other("filesys.windows.lfn"),
    Row("filesys.client.nullsync", 0, 0, 1, 1, 1),
    Other("index.domain.owner"),
    Other("lbr.autocompress"),
    Other("lbr.bufsize"),
    Other("lbr.fabricate"),
    Other("lbr.proxy.case"),
    Other("lbr.rcs.existcheck"),
    Other("lbr.rcs.maxlen"),
    Other("lbr.replica.notransfer"),
    Other("lbr.retry.max"),
    Other("lbr.stat.interval"),
    Other("lbr.verify.in"),
    Row("lbr.verify.out", 1, 0, 1, 1, 1),
    Other("lbr.verify.script.out"),
    Other("lbr.storage.delay"),
    Other("lbr.storage.allowsymlink"),
    Other("lbr.storage.skipkeyed"),
    Other("lbr.storage.threads"),
    Other("lbr.rcs.locking"),
    Other("log.cmdgrp.maxlength"),
    Other("log.originhost"),
    Row("map.joinmax1", 10000, 1, 200000, 1, 1000),
    Row("map.joinmax2", 1000000, 1, kIntMax, 1, 1000),
    Other("map.limit.maxlookback"),
    Row("map.maxwild", 10, 1, 10, 1, 1),
    Other("map.overlay.legacy"),
    Other("merge.dl.endeol"),
    Row("net.autotune", 1, 0, 2, 1, 1),
    Row("net.bufsize", 65536, 1, kIntMax, 1, 1024),
    Other("net.delta.transfer.minsize"),
    Row("net.keepalive.disable", 0, 0, 1, 1, 1000),
    Row("net.keepalive.idle", 0, 0, kIntMax, 1, 1000),
    Row("net.keepalive.interval", 0, 0, kIntMax, 1, 1000),
    Row("net.keepalive.count", 0, 0, kIntMax, 1, 1000),
    Other("net.heartbeat.interval"),
    Other("net.heartbeat.wait"),
    Other("net.heartbeat.missing.interval"),
    Other("net.heartbeat.missing.wait"),
    Other("net.heartbeat.missing.count"),
    Other("net.maxfaultpub"),
    Row("net.maxclosewait", 1000, 0, kIntMax, 1, 1024),
    Row("net.maxwait", 0, 0, kIntMax, 1, 1024),
    Other("net.parallel.max"),
    Other("net.parallel.threads"),
    Other("net.parallel.batch"),
    Other("net.parallel.batchsize"),
    Other("net.parallel.min"),
    Other("net.parallel.minsize"),
    Other("net.parallel.shelve.threads"),
    Other("net.parallel.shelve.batch"),
    Other("net.parallel.shelve.min"),
    Other("net.parallel.submit.threads"),
    Other("net.parallel.submit.batch"),
    Other("net.parallel.submit.min"),
    Other("net.parallel.sync.svrthreads"),
    Row("net.rcvbuflowmark", 0, 0, 32768, 1, 1024),
    Row("net.rcvbufmaxsize", 104857600, 1, 1073741824, 1, 1024),
    Row("net.rcvbufsize", 1048576, 1, kIntMax, 1, 1024),
    Other("net.reuseport"),
    Row("net.rfc3484", 0, 0, 1, 1, 1),
    Row("net.sendlimit", 4096, 1, kIntMax, 1, 1024),
    Row("net.tcpsize", 524288, 1024, 268435456, 1024, 1024),
    Row("net.backlog", 128, 1, 65536, 1, 1024),
    Other("net.x3.minsize"),
    Other("proxy.deliver.fix"),
    Other("proxy.monitor.interval"),
    Other("proxy.monitor.level"),
    Other("proxy.clearcachethresh"),
    Other("rcs.maxinsert"),
    Other("rcs.nofsync"),
    Row("rpc.delay", 0, 0, kIntMax, 1, 1),
    Other("rpc.durablewait"),
    Row("rpc.himark", 2000, 2000, kIntMax, 1, 1024),
    Row("rpc.lowmark", 700, 700, kIntMax, 1, 1024),
    Other("rpc.ipaddr.mismatch"),
    Other("rpl.archive.graph"),
    Other("rpl.awaitjnl.count"),
    Other("rpl.awaitjnl.interval"),
    Other("rpl.buffer.release"),
    Other("rpl.checksum.auto"),
    Other("rpl.checksum.change"),
    Other("rpl.checksum.table"),
    Other("rpl.compress"),
    Other("rpl.counter.hook"),
    Other("rpl.deferred.sends"),
    Other("rpl.jnl.batch.size"),
    Other("rpl.jnlwait.adjust"),
    Other("rpl.jnlwait.interval"),
    Other("rpl.jnlwait.max"),
    Other("rpl.journal.ack"),
    Other("rpl.journal.ack.min"),
    Other("rpl.journalcopy.location"),
    Other("rpl.labels.global"),
    Other("rpl.replay.userrp"),
    Other("rpl.track.behind"),
    Other("rpl.track.behind.interval"),
    Other("rpl.verify.cache"),
    Other("rpl.verify.shared"),
    Other("rpl.pull.archivedepots"),
    Other("run.clientexts.allow"),
    Other("run.move.allow"),
    Other("run.obliterate.allow"),
    Other("run.prune.allow"),
    Other("run.renameclient.allow"),
    Other("run.unzip.user.allow"),
    Other("run.users.authorize"),
    Other("server.commandlimits"),
    Other("server.ctrlc.filecleanup"),
    Other("server.extensions.allow.admin"),
    Other("server.extensions.allow.unsigned"),
    Other("server.filecharset"),
    Other("server.locks.archive"),
    Other("server.locks.sync"),
    Other("server.locks.global"),
    Other("server.allowfetch"),
    Other("server.allowpush"),
    Other("server.allowremotelocking"),
    Other("server.allowrewrite"),
    Other("server.global.client.views"),
    Other("server.oom_adj_score"),
    Other("server.maxcommands"),
    Other("server.maxcommands.allow"),
    Other("filetype.bypasslock"),
    Other("filetype.maxtextsize"),
    Other("spec.hashbuckets"),
    Other("spec.custom"),
    Row("streamview.dots.low", 0, 0, 1, 1, 1),
    Other("streamview.sort.remap"),
    Other("submit.collision.check"),
    Other("submit.forcenoretransfer"),
    Other("submit.noretransfer"),
    Other("submit.allowbgtransfer"),
    Other("submit.autobgtransfer"),
    Other("submit.unlocklocked"),
    Other("submit.storagefields"),
    Other("trait.storagedepot.min"),
    Other("switch.stream.unrelated"),
    Other("push.unlocklocked"),
    Other("sys.memory.poolfree"),
    Other("sys.memory.procfree"),
    Other("sys.memory.poolgrowinc"),
    Other("sys.memory.procgrowinc"),
    Other("sys.memory.subpools"),
    Other("sys.memory.limit"),
    Other("sys.memory.debug"),
    Other("cmd.memory.poolfree"),
    Other("cmd.memory.procfree"),
    Other("cmd.memory.limit"),
    Other("cmd.memory.flushpool"),
    Other("cmd.memory.listpools"),
    Other("cmd.memory.chkpt"),
    Other("sys.memory.mi.showerrors"),
    Other("sys.memory.mi.showstats"),
    Other("sys.memory.mi.verbose"),
    Other("sys.memory.mi.eagercommit"),
    Other("sys.memory.mi.arenaeagercommit"),
    Other("sys.memory.mi.purgedecommits"),
    Other("sys.memory.mi.allowlargeospages"),
    Other("sys.memory.mi.reservehugeospages"),
    Other("sys.memory.mi.reservehugeospagesat"),
    Other("sys.memory.mi.reserveosmemory"),
    Other("sys.memory.mi.deprecatedsegmentcache"),
    Other("sys.memory.mi.deprecatedpagereset"),
    Other("sys.memory.mi.abandonedpagepurge"),
    Other("sys.memory.mi.deprecatedsegmentreset"),
    Other("sys.memory.mi.eagercommitdelay"),
    Other("sys.memory.mi.purgedelay"),
    Other("sys.memory.mi.usenumanodes"),
    Other("sys.memory.mi.limitosalloc"),
    Other("sys.memory.mi.ostag"),
    Other("sys.memory.mi.maxerrors"),
    Other("sys.memory.mi.maxwarnings"),
    Other("sys.memory.mi.maxsegmentreclaim"),
    Other("sys.memory.mi.destroyonexit"),
    Other("sys.memory.mi.arenareserve"),
    Other("sys.memory.mi.arenapurgemult"),
    Other("sys.memory.mi.purgeextenddelay"),
    Other("sys.memory.stacksize"),
    Other("sys.pressure.max.pause.time"),
    Other("sys.pressure.max.paused"),
    Other("sys.pressure.mem.high"),
    Other("sys.pressure.mem.high.duration"),
    Other("sys.pressure.mem.medium"),
    Other("sys.pressure.mem.medium.duration"),
    Other("sys.pressure.os.cpu.high"),
    Other("sys.pressure.os.cpu.high.duration"),
    Other("sys.pressure.os.mem.high"),
    Other("sys.pressure.os.mem.high.duration"),
    Other("sys.pressure.os.mem.medium"),
    Other("sys.pressure.os.mem.medium.duration"),
    Other("sys.rename.max"),
    Other("sys.rename.wait"),
    Other("sys.threading.groups"),
    Other("sys.types.allow64"),
    Other("rpl.forward.all"),
    Other("rpl.forward.login"),
    Other("rpl.pull.position"),
    Other("rpl.pull.reload"),
    Row("ssl.secondary.suite", 0, 0, 1, 1, 1),
    Row("ssl.client.timeout", 30, 1, kIntMax, 1, 1),
    Row("ssl.client.tls.version.min", 12, 10, 13, 1, 1),
    Row("ssl.client.tls.version.max", 13, 10, 13, 1, 1),
    Row("ssl.client.trust.name", 1, 0, 2, 1, 1),
    Row("ssl.client.cert.validate", 1, 0, 2, 1, 1),
    Row("ssl.tls.version.min", 12, 10, 13, 1, 1),
    Row("ssl.tls.version.max", 12, 10, 13, 1, 1),
    Row("ssl.enable.etm", 1, 0, 1, 1, 1),
    Row("ssl.handshake.blocking", 0, 0, 1, 1, 1),
    Other("triggers.io"),
    Other("istat.mimic.ichanges"),
    Other("info.q9auth.usercheck"),
    Other("auth.autologinprompt"),
    Other("rpl.submit.nocopy"),
    Other("auth.2fa.persist"),
    Other("auth.tickets.nounlocked"),
    Other("auth.sso.allow.passwd"),
    Other("auth.sso.nonldap"),
    Row("zlib.compression.level", -1, -1, 9, 1, 1),
    Other("zlib.disable.optim"),
    Reserved(),
    Reserved(),
    Reserved(),
    ConfigurableEntry{nullptr, 0, 0, 0, 0, 1, 1, 0, nullptr, 0, 0},
};

// Text rows, ended by a null name like the integer table; a set value is a malloc'd copy that
// SetTextRow and ResetTextRow free. Their IndexOf numbers start at TextIndexSslClientCaPath.
ConfigurableTextEntry textRows[Configurables::TextCount + 1] = {
    {"ssl.client.ca.path", 0, nullptr, nullptr, nullptr, 0},
    {"ssl.keylog.file", 0, nullptr, nullptr, nullptr, 0},
    {nullptr, 0, nullptr, nullptr, nullptr, 0},
};

// Per-thread debug-level overrides; -1 where the thread has none.
struct ThreadOverrides {
  // Indexed like the first DebugLevelCount rows of integerRows, which are the debug levels
  // (IsDebugRow).
  int level[DebugLevelCount];
  // Constexpr so each thread's copy is constant-initialised; level() zeroes the array before the
  // loop marks every entry -1, meaning no override.
  constexpr ThreadOverrides() : level() {
    for (int& l : level) l = -1;
  }
};

// One set per thread: SetThreadLevels writes only the calling thread's overrides, and Get, WasSet
// and Level read only them.
thread_local ThreadOverrides threadOverrides;
// The config Print writes through, kept per thread; null sends traces straight to stdout.
// SetCurrent sets it for the calling thread only.
thread_local Q9DebugConfig* currentConfig = nullptr;

// Parsed values saturate here, far outside every row's range, so that the
// clamp that follows sees the right side and nothing overflows.
constexpr int64_t kSaturated = int64_t(1) << 62;

// Multiplies with the result's magnitude capped at kSaturated and the sign kept, so a huge count
// times a K or M factor cannot overflow int64_t.
int64_t SaturatingMultiply(int64_t a, int64_t b) {
  // Zero is handled first, so the division below never divides by zero.
  if (a == 0 || b == 0) return 0;
  int64_t magnitudeA = a < 0 ? -a : a;
  int64_t magnitudeB = b < 0 ? -b : b;
  bool negative = (a < 0) != (b < 0);
  // Compares against kSaturated divided by one magnitude instead of multiplying, since the
  // multiply could itself overflow.
  if (magnitudeA > kSaturated / magnitudeB)
    return negative ? -kSaturated : kSaturated;
  return a * b;
}

// "[-]digits[K|k][M|m]": no digits read as 0; what follows is ignored.
int64_t ParseScaled(const char* p, const char* end, int unit) {
  // One leading minus; the rest is parsed as a magnitude and negated at the end.
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    // Saturates before value*10+digit could pass kSaturated; once saturated the value stays there,
    // because kSaturated is always above (kSaturated - digit) / 10.
    value = value > (kSaturated - digit) / 10 ? kSaturated : value * 10 + digit;
  }
  // K scales by the row's unit: "64K" with unit 1024 gives 65536, with unit 1000 gives 64000.
  if (p < end && (*p == 'K' || *p == 'k')) {
    value = SaturatingMultiply(value, unit);
    ++p;
  }
  // M scales by the unit squared and may follow a K: "2M" with unit 1024 gives 2097152, and "1KM"
  // multiplies by the unit three times.
  if (p < end && (*p == 'M' || *p == 'm'))
    value = SaturatingMultiply(value, SaturatingMultiply(unit, unit));
  // Negation comes after scaling, so "-2K" with unit 1000 gives -2000; magnitudes are capped at
  // kSaturated, so negating cannot overflow.
  return negative ? -value : value;
}

// Clamps into [min, max], then rounds up to a multiple of roundTo. For net.tcpsize (1024 to
// 268435456, step 1024) "1500" stays 1500 after the clamp, its remainder is 476, so the result is
// 2048.
int ClampAndRound(const ConfigurableEntry& row, int64_t value) {
  if (value < row.min) value = row.min;
  if (value > row.max) value = row.max;
  // A roundTo of 0 or below counts as 1, so the modulo below never divides by zero.
  int64_t step = row.roundTo > 1 ? row.roundTo : 1;
  // Taking the remainder twice keeps it in [0, step) for negative values too, where % alone is
  // negative: -1 with step 4 gives 3, so -1 rounds up to 0.
  int64_t remainder = ((value % step) + step) % step;
  if (remainder) value += step - remainder;
  // Rounding up can pass INT_MAX only when max is close to it; stepping back one step keeps the
  // value an int and still a multiple of the step.
  if (value > kIntMax) value -= step;
  return static_cast<int>(value);
}

// Finds a row by name without walking the table: an open-addressing hash
// over every named row, integer rows first, then text rows. Built once, on
// first use; the build is a function-local static, so threads that race to
// the first lookup wait for the one build, and afterwards only read it.
class NameIndex {
 public:
  // Integer rows get their index as number and text rows TextIndexSslClientCaPath plus their
  // position, so one Find serves IndexOf, FindInteger and FindText.
  NameIndex() {
    for (int i = 0; integerRows[i].name; ++i) Add(integerRows[i].name, i);
    for (int i = 0; textRows[i].name; ++i)
      Add(textRows[i].name, Configurables::TextIndexSslClientCaPath + i);
  }

  // Static initialisers in other files may call this too: the tables it reads are
  // constant-initialised, so they are complete by then.
  static const NameIndex& Instance() {
    static const NameIndex index;
    return index;
  }

  // The row's number as IndexOf gives it, or -1.
  int Find(const char* name, size_t length) const {
    // The same hash Add stored; it is compared before the name, so most non-matching slots cost no
    // memcmp.
    uint32_t hash = Hash(name, length);
    // Linear probing from the hash's low bits, wrapping at kSlots; the loop ends because the
    // static_assert guarantees empty slots.
    for (uint32_t slot = hash & kMask;; slot = (slot + 1) & kMask) {
      const Slot& s = slots[slot];
      // An empty slot ends the chain: Add never removes entries, so the name cannot lie beyond it.
      if (s.number < 0) return -1;
      // Length is compared before memcmp, so "db" does not match a longer stored name such as
      // "db.isalive" that starts with it.
      if (s.hash == hash && s.length == length &&
          std::memcmp(NameOf(s.number), name, length) == 0)
        return s.number;
    }
  }

 private:
  // A power of two above twice the number of rows, so probes stay short.
  static constexpr uint32_t kSlots = 1024;
  // kSlots is a power of two, so hash & kMask equals hash % kSlots.
  static constexpr uint32_t kMask = kSlots - 1;
  // At most half the slots are ever used, so every probe reaches an empty slot and chains stay
  // short.
  static_assert(kSlots >= 2 * (Configurables::IntegerCount +
                               Configurables::TextCount),
                "the index needs free slots");

  // hash and length are kept so Find can pass over most slots without reading a row's name.
  struct Slot {
    uint32_t hash = 0;
    // -1 marks an empty slot because 0 is a real row number ("db").
    int number = -1;  // -1: empty
    size_t length = 0;
  };

  // 32-bit FNV-1a.
  static uint32_t Hash(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
      // Bytes are read as unsigned char, so names with high-bit characters hash the same whether
      // plain char is signed or not.
      hash ^= static_cast<unsigned char>(name[i]);
      hash *= 16777619u;
    }
    return hash;
  }

  // Maps a Find number back to its row's name: below IntegerCount an integer row, otherwise the
  // text row at number minus TextIndexSslClientCaPath.
  static const char* NameOf(int number) {
    return number < Configurables::IntegerCount
               ? integerRows[number].name
               : textRows[number - Configurables::TextIndexSslClientCaPath]
                     .name;
  }

  // Empty names (the reserved rows) match nothing; a name already present
  // keeps its first row.
  void Add(const char* name, int number) {
    // Find runs on the partly built table, which is how a duplicate name keeps its first row.
    size_t length = std::strlen(name);
    if (length == 0 || Find(name, length) >= 0) return;
    uint32_t hash = Hash(name, length);
    // Probes from the same start and in the same order as Find, so every added name is reachable
    // by Find.
    uint32_t slot = hash & kMask;
    while (slots[slot].number >= 0) slot = (slot + 1) & kMask;
    slots[slot].hash = hash;
    slots[slot].number = number;
    slots[slot].length = length;
  }

  // Every slot starts empty through Slot's member initialisers.
  Slot slots[kSlots];
};

// Takes the name with a length, so list items are looked up in place without a NUL-terminated
// copy; text-row numbers give -1.
int FindInteger(const char* name, size_t length) {
  int number = NameIndex::Instance().Find(name, length);
  return number < Configurables::IntegerCount ? number : -1;
}

// A number at or above TextIndexSslClientCaPath becomes a position in textRows; anything lower,
// including Find's -1, gives -1.
int FindText(const char* name, size_t length) {
  int number = NameIndex::Instance().Find(name, length);
  return number >= Configurables::TextIndexSslClientCaPath
             ? number - Configurables::TextIndexSslClientCaPath
             : -1;
}

// A null name gives -1 instead of reaching strlen.
int FindInteger(const char* name) {
  return name ? FindInteger(name, std::strlen(name)) : -1;
}

int FindText(const char* name) {
  return name ? FindText(name, std::strlen(name)) : -1;
}

// Only these rows have per-thread overrides.
bool IsDebugRow(int index) { return index >= 0 && index < DebugLevelCount; }

// One "name[=value]" item of a list.
struct ListItem {
  const char* name;
  size_t nameLength;
  // For an item with no "=", value equals end, so the value is empty and ParseScaled reads it as
  // 0.
  const char* value;  // just past the "=", or the item's end
  const char* end;
};

// Calls fn for each non-empty item of a comma-separated list.
template <typename Fn>
void ForEachItem(const char* list, Fn fn) {
  if (!list) return;
  const char* p = list;
  while (*p) {
    // Each item ends at the next comma or at the string's end; "=" is searched for only inside
    // that item, so in "a=1,b" b gets no value.
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    // Empty items, as in "a=1,,b=2" or after a trailing comma, are skipped.
    if (end > p) {
      const char* equals = static_cast<const char*>(
          std::memchr(p, '=', static_cast<size_t>(end - p)));
      const char* nameEnd = equals ? equals : end;
      // "net.bufsize=64K" gives a name of 11 bytes and a value "64K" running to the item's end.
      fn(ListItem{p, static_cast<size_t>(nameEnd - p),
                  equals ? equals + 1 : end, end});
    }
    // Steps past the comma, or stays on the NUL so the loop ends.
    p = *end ? end + 1 : end;
  }
}

void SetIntegerRow(ConfigurableEntry& row, const ListItem& item) {
  // Uses the row's unit, then clamps and rounds, so an out-of-range item is kept at the nearest
  // bound instead of being refused; Validate is where values are refused.
  int value = ClampAndRound(row, ParseScaled(item.value, item.end, row.unit));
  // Only the first set records the value to return to; later sets keep it, so one Reset undoes
  // every set.
  if (!row.isSet) row.saved = row.value;
  row.value = value;
  row.isSet = 1;
}

void SetTextRow(ConfigurableTextEntry& row, const ListItem& item) {
  size_t length = static_cast<size_t>(item.end - item.value);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  // When the copy cannot be made, the old value stays.
  if (!copy) return;
  std::memcpy(copy, item.value, length);
  copy[length] = 0;
  // The previous copy is freed only once the new one exists.
  std::free(row.value);
  row.value = copy;
  row.isSet = 1;
}

// Restores the value saved at the first set. A row never set through SetIntegerRow is left as it
// is, even if SetValueAt or SetAllLevels changed it.
void ResetIntegerRow(ConfigurableEntry& row) {
  if (!row.isSet) return;
  row.value = row.saved;
  row.isSet = 0;
}

void ResetTextRow(ConfigurableTextEntry& row) {
  if (!row.isSet) return;
  // Freed and nulled, so TextValue falls back to the row's default text.
  std::free(row.value);
  row.value = nullptr;
  row.isSet = 0;
}

void AppendListLine(StrBuf* out, const char* name, const StrPtr& value) {
  *out << name << ": " << value << "\n";
}

StrBuf TextValue(const ConfigurableTextEntry& row) {
  // A set value wins, then the row's default text, then an empty string.
  if (row.isSet && row.value) return StrBuf(row.value);
  if (row.defaultText) return StrBuf(row.defaultText);
  return StrBuf();
}

// Formats a trace into the config's line buffer and flushes complete lines.
void AppendTrace(Q9DebugConfig* config, const char* format, va_list args) {
  // The line kept between calls: a trace without a trailing newline waits here until a later Print
  // completes the line.
  StrBuf* line = config->LineBuffer();
  int length = line->Length();
  va_list again;
  // vsnprintf consumes args, so a copy is kept for the second attempt.
  va_copy(again, args);
  // First attempt with 80 bytes; room counts the terminating NUL, as vsnprintf's size does.
  int room = config->Reserve(80);
  int written = std::vsnprintf(line->Value() + length, room, format, args);
  // written is the full length needed without the NUL, so written >= room means it was cut: a
  // 100-byte trace with room 80 is formatted again with room 101.
  if (written >= room) {
    room = config->Reserve(written + 1);
    written = std::vsnprintf(line->Value() + length, room, format, again);
  }
  va_end(again);
  // A formatting error writes nothing; a result longer than the room counts only as far as it was
  // written.
  if (written < 0) written = 0;
  if (written > room - 1) written = room > 0 ? room - 1 : 0;
  line->SetLength(length + written);
  line->Terminate();
  // Flushing happens only when the text ends with a newline, so a line built by several Print
  // calls goes out once, whole.
  if (line->Length() && line->Text()[line->Length() - 1] == '\n') {
    config->Flush();
    line->Clear();
  }
}

}  // namespace

// 0 for an unknown name, 1 for an integer row, 2 for a text row.
int Configurables::Kind(const char* name) {
  int index = IndexOf(name);
  if (index < 0) return 0;
  return index < IntegerCount ? 1 : 2;
}

// The number is an integerRows index, or TextIndexSslClientCaPath plus a textRows position.
int Configurables::IndexOf(const char* name) {
  return name ? NameIndex::Instance().Find(name, std::strlen(name)) : -1;
}

ConfigurableEntry* Configurables::EntryAt(int index) {
  // Null for a negative number, a text row's number or anything past the integer table.
  return index >= 0 && index < IntegerCount ? &integerRows[index] : nullptr;
}

ConfigurableTextEntry* Configurables::TextEntryAt(int position) {
  // Takes a position in textRows, not an IndexOf number; GetTextAt converts.
  return position >= 0 && position < TextCount ? &textRows[position] : nullptr;
}

// Unknown names read as 0. For a debug row the calling thread's override, when present, replaces
// the table value even when lower; Level instead takes the larger of the two.
int Configurables::Get(const char* name) {
  int index = FindInteger(name);
  if (index < 0) return 0;
  if (IsDebugRow(index) && threadOverrides.level[index] != -1)
    return threadOverrides.level[index];
  return integerRows[index].value;
}

int Configurables::WasSet(const char* name) {
  int index = FindInteger(name);
  if (index >= 0) {
    // A thread override counts as set, for that thread.
    if (IsDebugRow(index) && threadOverrides.level[index] != -1) return 1;
    return integerRows[index].isSet;
  }
  // Integer names are tried first; Add keeps one number per name across both tables, so a name is
  // found in at most one.
  index = FindText(name);
  return index >= 0 ? textRows[index].isSet : 0;
}

StrBuf Configurables::GetText(const char* name) {
  int index = FindText(name);
  return index >= 0 ? TextValue(textRows[index]) : StrBuf();
}

StrBuf Configurables::GetTextAt(int index) {
  // index is an IndexOf number; below TextIndexSslClientCaPath the position goes negative and
  // TextEntryAt gives null.
  ConfigurableTextEntry* row = TextEntryAt(index - TextIndexSslClientCaPath);
  return row ? TextValue(*row) : StrBuf();
}

void Configurables::SetList(const char* list) {
  // Applies "name=value,..." items in order, so a later item for the same name wins. Unknown names
  // are skipped silently, and integer values are clamped and rounded, never refused.
  ForEachItem(list, [](const ListItem& item) {
    int index = FindInteger(item.name, item.nameLength);
    if (index >= 0) {
      SetIntegerRow(integerRows[index], item);
    } else {
      index = FindText(item.name, item.nameLength);
      if (index < 0) return;
      SetTextRow(textRows[index], item);
    }
    // Runs after each known item, so stdout is unbuffered once any setting has been applied.
    DebugSwitches::UnbufferStdout();
  });
}

void Configurables::SetValueAt(int index, int value) {
  // Writes the value as given: no clamp, no rounding, and the row's set flag and saved value are
  // left alone.
  if (ConfigurableEntry* row = EntryAt(index)) row->value = value;
}

bool Configurables::ValueSyntaxOk(const char* text) {
  // Accepts an optional minus, digits and at most one K or M with nothing after it; digits past
  // INT_MAX fail inside the loop.
  if (!text) return false;
  const char* p = text;
  if (*p == '-') ++p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kIntMax) return false;
  }
  int64_t limit = kIntMax;
  if (*p == 'K' || *p == 'k') {
    // With a suffix the digits must stay at or below this limit instead of INT_MAX.
    limit = 2097150;
    ++p;
  } else if (*p == 'M' || *p == 'm') {
    limit = 2047;
    ++p;
  }
  // Anything left over, such as in "12KB" or "1 2", fails.
  return *p == 0 && value <= limit;
}

bool Configurables::Validate(const char* name, const char* value, Error* e) {
  // Text names take any value. Integer values are checked against min and max before any clamping
  // or rounding: dm.maxkey with "32" fails (minimum 64), while "4K" (4096 with unit 1024) passes.
  if (FindText(name) >= 0) return true;
  int index = FindInteger(name);
  if (index < 0) {
    // e is used without a null check, so callers must pass one.
    e->Set(MsgSupp::UnknownConfigurable) << (name ? name : "");
    return false;
  }
  const ConfigurableEntry& row = integerRows[index];
  // A null value reads as "", which parses as 0 and is then range-checked.
  const char* text = value ? value : "";
  int64_t parsed = ParseScaled(text, text + std::strlen(text), row.unit);
  if (parsed < row.min) {
    e->Set(MsgSupp::ConfigurableTooSmall) << name << row.min;
    return false;
  }
  if (parsed > row.max) {
    e->Set(MsgSupp::ConfigurableTooLarge) << name << row.max;
    return false;
  }
  return true;
}

void Configurables::Reset(const char* name) {
  int index = FindInteger(name);
  if (index >= 0) {
    ResetIntegerRow(integerRows[index]);
    return;
  }
  index = FindText(name);
  if (index >= 0) ResetTextRow(textRows[index]);
}

void Configurables::ResetAll() {
  // Thread overrides are not touched.
  for (int i = 0; integerRows[i].name; ++i) ResetIntegerRow(integerRows[i]);
  for (int i = 0; textRows[i].name; ++i) ResetTextRow(textRows[i]);
}

void Configurables::List(int all, StrBuf* out) {
  for (int i = 0; integerRows[i].name; ++i) {
    const ConfigurableEntry& row = integerRows[i];
    // Reserved rows have empty names and are skipped. Values come from the table, without the
    // calling thread's overrides; each line reads "name: value".
    if (row.name[0] && (all || row.isSet))
      AppendListLine(out, row.name, StrDecimal(row.value));
  }
  for (int i = 0; textRows[i].name; ++i) {
    const ConfigurableTextEntry& row = textRows[i];
    // An unset text row listed with all shows its default text, or nothing.
    if (all || row.isSet) AppendListLine(out, row.name, TextValue(row));
  }
}

int DebugSwitches::Level(DebugLevel which) {
  int table = integerRows[which].value;
  // An absent override is -1, so any table level of -1 or more wins over it.
  int override = threadOverrides.level[which];
  return override > table ? override : table;
}

void DebugSwitches::ApplyLevels(const char* text) {
  if (!text) return;
  // Any "=" makes the text a settings list; otherwise it is one level for every debug row, so "3"
  // sets all of them to 3.
  if (std::strchr(text, '=')) {
    Configurables::SetList(text);
    return;
  }
  // Unit 1, so a K or M suffix multiplies by 1; the result is clamped only to int's range, not to
  // the rows' own ranges.
  int64_t level = ParseScaled(text, text + std::strlen(text), 1);
  if (level > kIntMax) level = kIntMax;
  if (level < INT_MIN) level = INT_MIN;
  SetAllLevels(static_cast<int>(level));
}

void DebugSwitches::SetAllLevels(int level) {
  // Writes straight into the rows, bypassing the set flag and the saved value, so Reset and
  // ResetAll do not undo it.
  for (int i = 0; i < DebugLevelCount; ++i) integerRows[i].value = level;
  UnbufferStdout();
}

void DebugSwitches::SetThreadLevels(const char* list) {
  // Affects only the calling thread. Names that are not debug rows are ignored; values are clamped
  // and rounded with the row's own range, so "rpc=99" gives 10.
  ForEachItem(list, [](const ListItem& item) {
    int index = FindInteger(item.name, item.nameLength);
    if (!IsDebugRow(index)) return;
    const ConfigurableEntry& row = integerRows[index];
    threadOverrides.level[index] =
        ClampAndRound(row, ParseScaled(item.value, item.end, row.unit));
  });
}

void DebugSwitches::UnbufferStdout() {
  // Pending output is flushed first, so nothing already buffered comes out after later unbuffered
  // writes.
  std::fflush(stdout);
  std::setbuf(stdout, nullptr);
}

void DebugSwitches::Print(const char* format, ...) {
  // errno is kept so a trace placed between a failing call and the check of errno does not change
  // what that check sees.
  int savedErrno = errno;
  va_list args;
  va_start(args, format);
  // With a current config on this thread the trace is buffered until its line ends; without one it
  // goes to stdout at once.
  if (Q9DebugConfig* config = currentConfig)
    AppendTrace(config, format, args);
  else
    std::vfprintf(stdout, format, args);
  va_end(args);
  errno = savedErrno;
}

void DebugSwitches::PrintPrefix() {
  StrBuf prefix;
  FormatDebugPrefix(prefix);
  // The prefix is passed as an argument, not as the format, so a "%" in it is printed as it
  // stands.
  Print("%s", prefix.Text());
}

void FormatDebugPrefix(StrBuf& out) {
  PreciseTime now;
  now.SetNow();
  char when[PreciseTime::FormatSize];
  now.FormatLocal(when);
  // The 32 extra bytes hold " pid ", the pid's digits and ": " after the time; snprintf cuts
  // rather than overruns.
  char text[PreciseTime::FormatSize + 32];
  std::snprintf(text, sizeof text, "%s pid %d: ", when,
                static_cast<int>(getpid()));
  out.Set(text);
}

Q9DebugConfig::Q9DebugConfig()
    : reserved(0), log(nullptr), callback(nullptr), callbackContext(nullptr) {}

Q9DebugConfig::~Q9DebugConfig() {
  // Clears the calling thread's current pointer when it names this config, so Print on that thread
  // falls back to stdout.
  if (currentConfig == this) currentConfig = nullptr;
}

// Called by AppendTrace once a line is complete; that caller clears the buffer, not this method.
void Q9DebugConfig::Flush() {
  if (!buffer) return;
  // A callback receives the bare line, without the time prefix, and nothing goes to the log or
  // stdout.
  if (callback) {
    callback(callbackContext, buffer.get());
    return;
  }
  StrBuf text;
  // The time and pid prefix is added only while the DebugTime level is above 0.
  if (DebugSwitches::Level(DebugTime) > 0) FormatDebugPrefix(text);
  text.Append(*buffer);
  if (log)
    log->WriteText(text, 0);
  else
    std::fputs(text.Text(), stdout);
}

StrBuf* Q9DebugConfig::LineBuffer() {
  // The buffer is made on first use, so a config that never traces holds none.
  if (!buffer) buffer.reset(new StrBuf);
  return buffer.get();
}

// Returns how many bytes may be written past the current length, NUL included. With length 10 and
// reserved 0, Reserve(80) sets reserved to 90 and returns 80; a later Reserve(50) at length 30
// returns 60 without growing.
int Q9DebugConfig::Reserve(int n) {
  StrBuf* line = LineBuffer();
  int length = line->Length();
  if (reserved >= length + n) return reserved - length;
  reserved = length + n;
  // Grow the storage to hold the granted bytes and the terminator.
  line->Alloc(n);
  // Length and terminator are set again after Alloc, so the text keeps its length.
  line->SetLength(length);
  line->Terminate();
  return n;
}

Q9DebugConfig* Q9DebugConfig::Duplicate() {
  // The copy gets a clone of the log, which it owns; the callback and the line buffer with its
  // contents are not carried over.
  Q9DebugConfig* copy = new Q9DebugConfig;
  if (log) copy->SetLog(log->Clone(), 1);
  return copy;
}

void Q9DebugConfig::SetLog(TextSink* newLog, int owns) {
  // owns says whether the config deletes newLog. Passing the log already owned with owns 0 hands
  // it back undeleted; passing a different log deletes the one owned before.
  if (ownedLog.get() != newLog)
    ownedLog.reset(owns ? newLog : nullptr);
  else if (!owns)
    (void)ownedLog.release();  // the caller takes the log back
  // log is used even when not owned; the caller must then keep it alive.
  log = newLog;
}

void Q9DebugConfig::SetCallback(LineCallback fn, void* context) {
  callback = fn;
  callbackContext = context;
}

void Q9DebugConfig::SetCurrent(Q9DebugConfig* config) {
  // Affects only the calling thread, and the config is not owned through this pointer.
  currentConfig = config;
}

Q9DebugConfig* Q9DebugConfig::Current() { return currentConfig; }

Q9DebugConfig* Q9DebugConfig::DuplicateCurrent() {
  // Null when this thread has no current config.
  return currentConfig ? currentConfig->Duplicate() : nullptr;
}

}  // namespace q9
