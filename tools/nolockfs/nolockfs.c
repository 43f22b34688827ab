// zqnolockfs SOURCE MOUNTPOINT [--direct-io]
//
// Shows the folder SOURCE at MOUNTPOINT, passing every call through, except
// that a byte-range lock (fcntl or flock) is answered ENOLCK, as a network
// file system without a lock service answers. With --direct-io the locks are
// left to the kernel instead and every file is opened in direct-I/O mode,
// which maps no file into memory. Runs in the foreground until unmounted
// (fusermount3 -u MOUNTPOINT) or killed.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

// Filled by realpath in main before FUSE starts, so it is absolute and does not depend on the
// working directory. Mount paths begin with a slash, so joining is enough: "/srv/a" and "/b.txt"
// give "/srv/a/b.txt".
static char g_source[PATH_MAX];
// Written once in main before fuse_main; the handlers only read it, so it needs no lock.
static int g_directIo;

// The path below SOURCE of a path of the mount.
static void real(char* out, const char* path) { snprintf(out, PATH_MAX, "%s%s", g_source, path); }

// Like the other handlers, answers 0 or a negated errno. With an open file the descriptor is
// asked, which still works after the file was renamed or unlinked.
static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    if (fi)
        return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    char p[PATH_MAX];
    real(p, path);
    // lstat describes a symbolic link itself, not its target.
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    (void)off;
    (void)fi;
    (void)flags;
    char p[PATH_MAX];
    real(p, path);
    DIR* d = opendir(p);
    if (!d)
        return -errno;
    // Every entry goes out in this one call with offset 0, which tells FUSE that offsets are not
    // used and that it must keep the whole listing. That is why off can be ignored.
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(d);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi)
{
    char p[PATH_MAX];
    real(p, path);
    // Without O_NOFOLLOW a symbolic link at the end of the path is followed instead of failing
    // with ELOOP.
    int fd = open(p, fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    // From here the descriptor travels in fh: read, write, fsync and the others take it from there
    // until fs_release closes it.
    fi->fh = (uint64_t)fd;
    fi->direct_io = g_directIo;
    return 0;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char p[PATH_MAX];
    real(p, path);
    // The mode counts only when open really creates the file.
    int fd = open(p, fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = g_directIo;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi)
{
    (void)path;
    // pread carries its own offset, so parallel reads of one open file do not disturb each other's
    // position. At the end of the file the count is short or 0.
    ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t n = pwrite((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int fs_release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char* path, int data, struct fuse_file_info* fi)
{
    (void)path;
    // A nonzero data asks for the contents only, with just the metadata needed to read them back.
    return (data ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi)
        return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    char p[PATH_MAX];
    real(p, path);
    return truncate(p, size) == 0 ? 0 : -errno;
}

static int fs_unlink(const char* path)
{
    char p[PATH_MAX];
    real(p, path);
    return unlink(p) == 0 ? 0 : -errno;
}

static int fs_mkdir(const char* path, mode_t mode)
{
    char p[PATH_MAX];
    real(p, path);
    return mkdir(p, mode) == 0 ? 0 : -errno;
}

static int fs_rmdir(const char* path)
{
    char p[PATH_MAX];
    real(p, path);
    return rmdir(p) == 0 ? 0 : -errno;
}

static int fs_rename(const char* from, const char* to, unsigned int flags)
{
    // Flags such as RENAME_NOREPLACE or RENAME_EXCHANGE change what a rename means. Plain rename
    // would ignore them and overwrite the target, so they are refused.
    if (flags)
        return -EINVAL;
    char a[PATH_MAX], b[PATH_MAX];
    real(a, from);
    real(b, to);
    return rename(a, b) == 0 ? 0 : -errno;
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (fi)
        return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    char p[PATH_MAX];
    real(p, path);
    return chmod(p, mode) == 0 ? 0 : -errno;
}

static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (fi)
        return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
    char p[PATH_MAX];
    real(p, path);
    // Changes the owner of a link itself, in step with the lstat in fs_getattr.
    return lchown(p, uid, gid) == 0 ? 0 : -errno;
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    if (fi)
        return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    char p[PATH_MAX];
    real(p, path);
    return utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fs_statfs(const char* path, struct statvfs* st)
{
    char p[PATH_MAX];
    real(p, path);
    return statvfs(p, st) == 0 ? 0 : -errno;
}

static int fs_fallocate(const char* path, int mode, off_t off, off_t len, struct fuse_file_info* fi)
{
    (void)path;
    return fallocate((int)fi->fh, mode, off, len) == 0 ? 0 : -errno;
}

// The point of this file system: no locks of either kind.
static int fs_lock(const char* path, struct fuse_file_info* fi, int cmd, struct flock* lock)
{
    (void)path;
    (void)fi;
    (void)cmd;
    (void)lock;
    // The command is not looked at, so a query (F_GETLK) and an unlock get the same answer as a
    // lock.
    return -ENOLCK;
}

static int fs_flock(const char* path, struct fuse_file_info* fi, int op)
{
    (void)path;
    (void)fi;
    (void)op;
    return -ENOLCK;
}

static const struct fuse_operations OPERATIONS = {
    .getattr = fs_getattr,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .rename = fs_rename,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .readdir = fs_readdir,
    .create = fs_create,
    .lock = fs_lock,
    .utimens = fs_utimens,
    .flock = fs_flock,
    .fallocate = fs_fallocate,
};

int main(int argc, char** argv)
{
    // realpath also fails when SOURCE does not exist, so a wrong folder ends with the usage text
    // and status 2 too.
    if (argc < 3 || !realpath(argv[1], g_source)) {
        fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [--direct-io]\n", argv[0]);
        return 2;
    }
    g_directIo = argc > 3 && strcmp(argv[3], "--direct-io") == 0;
    struct fuse_operations operations = OPERATIONS;
    // Without these two handlers the kernel keeps the locks itself for this mount. The copy is
    // changed because OPERATIONS is const.
    if (g_directIo) {
        operations.lock = NULL;
        operations.flock = NULL;
    }
    // The 5 passed on counts the words before the NULL. allow_other admits users other than the
    // one who mounted; default_permissions lets the kernel check access by the files' modes.
    char* args[] = {argv[0], argv[2], "-f", "-o", "allow_other,default_permissions,fsname=zqnolockfs,subtype=zqnolockfs", NULL};
    return fuse_main(5, args, &operations, NULL);
}
