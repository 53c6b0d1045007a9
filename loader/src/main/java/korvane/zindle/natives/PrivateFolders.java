// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import static korvane.zindle.natives.NativeLoader.EXTRACT_TO;
import static korvane.zindle.natives.NativeLoader.hint;
import static korvane.zindle.natives.NativeLoader.text;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The loader's private folders: where the natives are extracted (ROOT and
 * the folders above it checked, or a folder of this process's own), each
 * folder proven this user's alone (owner, POSIX permissions or the ACL, no
 * link), and each library placed atomically, checked against its sum.
 */
final class PrivateFolders {
    private PrivateFolders() {}


    static UnsatisfiedLinkError unusable(Object dir, String why, Throwable cause) {
        UnsatisfiedLinkError e = new UnsatisfiedLinkError(text("zindle: cannot use the folder ", dir,
                " for native libraries: ", why, cause != null ? text(" (", cause, ")") : "", hint()));
        e.initCause(cause);
        return e;
    }

    /** A folder named in characters that this JVM's file names cannot hold (the C locale and non-ASCII). */
    static UnsatisfiedLinkError badName(String dir, InvalidPathException e) {
        return unusable(dir, text("its name is no file name here, where the locale encodes file names as ",
                System.getProperty("sun.jnu.encoding", "it does"), " (a UTF-8 locale, such as C.UTF-8, takes",
                " any name)"), e);
    }

    /**
     * Puts the natives into ROOT/VERSION/CLASSIFIER/BUILD (ROOT: {@value
     * NativeLoader#EXTRACT_TO}, else java.io.tmpdir/zindle-natives-USER), or,
     * where the usual ROOT cannot be used, into a private folder of this
     * process's own; returns the folder.
     */
    static Path extract(String classifier, Entries.Natives natives) {
        String version = natives.version;
        String[] names = natives.names;
        byte[][] contents = natives.contents;
        String[] sums = natives.sums;
        StringBuilder listing = new StringBuilder();
        for (int i = 0; i < names.length; i++) {
            listing.append(sums[i]).append("  ").append(names[i]).append('\n');
        }
        String build = hex(sha256(listing.toString().getBytes(StandardCharsets.UTF_8))).substring(0, 32);

        String chosen = System.getProperty(EXTRACT_TO);
        String tmpdir = System.getProperty("java.io.tmpdir");
        String user = "zindle-natives-".concat(String.valueOf(System.getProperty("user.name")));
        String rootName = chosen != null ? chosen : text(tmpdir, File.separator, user);
        Path dir;
        try {
            Path root = (chosen != null ? Paths.get(chosen) : Paths.get(tmpdir, user)).toAbsolutePath();
            try {
                dir = extractInto(new Folders(root, false), new String[] {version, classifier, build}, names,
                        contents, sums);
            } catch (Unusable usual) {
                if (chosen != null) {
                    throw usual.error;
                }
                // Anyone may have made the usual folder first (another uid, or
                // any uid without a passwd entry, all of them "?"): this
                // process's own folder instead, made new under a name no one
                // can guess, and removed once the libraries are loaded.
                Path own;
                try {
                    own = newFolder(Paths.get(tmpdir).toAbsolutePath().toRealPath(), user.concat("-"));
                } catch (IOException e) {
                    UnsatisfiedLinkError error = unusable(tmpdir, "cannot create a private folder in it", e);
                    error.addSuppressed(usual.error);
                    throw error;
                }
                // What the usual folder's refusal says, without the advice that a folder of its own makes moot.
                ownFolderReason = String.valueOf(usual.error.getMessage()).replace(hint(), "").replace("zindle: ", "");
                try {
                    Folders folders = new Folders(own, true);
                    dir = extractInto(folders, null, names, contents, sums);
                    folders.removeStale(user.concat("-"));
                } catch (Unusable e) {
                    e.error.addSuppressed(usual.error);
                    throw e.error;
                } finally {
                    ownFolder = own;
                }
            }
        } catch (InvalidPathException e) {
            throw badName(rootName, e);
        }
        return dir;
    }

    /**
     * A folder the loader cannot use, at ROOT or below it; where ROOT is the
     * usual one, the loader takes a folder of its own instead.
     */
    static final class Unusable extends Exception {
        private static final long serialVersionUID = 1L;
        final UnsatisfiedLinkError error;

        Unusable(UnsatisfiedLinkError error) {
            super(error.getMessage(), null, false, false);
            this.error = error;
        }
    }

    /**
     * Puts the libraries into ROOT/LEVELS... (LEVELS null: into ROOT itself),
     * after checking every folder above ROOT; returns their folder.
     */
    private static Path extractInto(Folders folders, String[] levels, String[] names, byte[][] contents,
            String[] sums) throws Unusable {
        Path at = folders.root;
        try {
            folders.claim();
            folders.checkAbove();
            Path dir = folders.root;
            folders.open(dir);
            for (int i = 0; levels != null && i < levels.length; i++) {
                at = dir = dir.resolve(levels[i]);
                folders.open(dir);
            }
            at = dir;
            for (int i = 0; i < names.length; i++) {
                place(folders, dir, names[i], contents[i], sums[i]);
            }
            folders.protect();
            return dir;
        } catch (IOException | RuntimeException e) {
            throw new Unusable(unusable(at, "cannot create or check it", e));
        }
    }

    /** The folder of this process's own that the libraries were extracted into: removed once they are loaded. */
    private static Path ownFolder;
    /** Why the usual folder was not used: logged once the libraries are loaded. */
    private static String ownFolderReason;

    /**
     * Says why this process took a folder of its own (java.util.logging,
     * FINE: after the load, as the logging's start-up costs milliseconds),
     * and removes it where the system lets a loaded library's file go (not
     * Windows: the next start that takes a folder of its own removes this
     * user's stale ones); the next load extracts again. Returns the folder
     * it removed, null when none.
     */
    static Path releaseOwnFolder() {
        Path own = ownFolder;
        if (own == null) {
            return null;
        }
        boolean windows = System.getProperty("os.name", "").startsWith("Windows");
        if (ownFolderReason != null) {
            java.util.logging.Logger.getLogger(NativeLoader.class.getName()).fine(text("zindle: ", ownFolderReason,
                    "; extracted into a private folder of this process's own instead, ", own,
                    windows ? "" : ", removed once loaded"));
            ownFolderReason = null;
        }
        if (windows) {
            return null;
        }
        ownFolder = null;
        removeFlat(own);
        return own;
    }

    /** Removes a folder that holds files only, when it can; what cannot be removed stays. */
    static boolean removeFlat(Path dir) {
        try (java.nio.file.DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
            for (Path file : files) {
                Files.deleteIfExists(file);
            }
            Files.deleteIfExists(dir);
            return true;
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    /**
     * A new folder in parent named PREFIX and 32 hex digits that no one can
     * guess, private (rwx------ where there are POSIX permissions). The
     * digits come from /dev/urandom where there is one: SecureRandom's
     * start-up, which Files.createTempDirectory's names would cost, takes
     * tens of ms; elsewhere (Windows) from Files.createTempDirectory.
     */
    static Path newFolder(Path parent, String prefix) throws IOException {
        Path urandom = Paths.get("/dev/urandom");
        if (!Files.exists(urandom)) {
            return Files.createTempDirectory(parent, prefix);
        }
        byte[] random = new byte[16];
        for (int tries = 0; ; tries++) {
            try (InputStream in = Files.newInputStream(urandom)) {
                for (int length = 0, n; length < random.length; length += n) {
                    if ((n = in.read(random, length, random.length - length)) < 0) {
                        throw new IOException(text(urandom, " ended"));
                    }
                }
            }
            try {
                return Files.createDirectory(parent.resolve(prefix.concat(hex(random))),
                        PosixFilePermissions.asFileAttribute(permissions(true, false)));
            } catch (FileAlreadyExistsException e) {
                if (tries == 9) {
                    throw e;
                }
            }
        }
    }



    /**
     * The folders from the root to the libraries, each made private when the
     * loader makes it, and each checked: a folder of this user's own, not a
     * link, that no other user may write to. Otherwise another user could swap
     * a library between its check and its load. "This user" is the owner of a
     * file that the loader has just created in the root: no user name, which
     * may be missing (a uid without a passwd entry is "?") or wrong, is asked;
     * on Windows also the user of this process's token, where the files it
     * makes belong to a group (an elevated administrator's, to
     * Administrators). Every folder above the root, on its real path, must
     * not let another user swap the root or a folder above it: see
     * {@link #checkAbove}.
     */
    static final class Folders {
        /** The root, below the real path of its parent once claimed. */
        Path root;
        private final boolean rootMade;
        /** The owner of a file this process makes, and on POSIX its uid. */
        private UserPrincipal me;
        private int myUid;
        /** Who counts as this user: me, and this process's user where me is a group. */
        private Set<UserPrincipal> mine;
        /** The principal the loader gives what it makes (this process's user, where me is a group), or null. */
        private UserPrincipal giveTo;
        private Set<UserPrincipal> system;
        private Path made;
        /** The first folder made by this process, whose ACL is then protected (Windows). */
        private Path firstMade;

        /** The folders from root, made already when rootMade (a folder of this process's own). */
        Folders(Path root, boolean rootMade) {
            this.root = root;
            this.rootMade = rootMade;
        }

        /**
         * Makes the root's missing parents and the root, and learns who this
         * user is from a file made in the root; refuses a root that is a link
         * or not a folder.
         */
        void claim() throws IOException, Unusable {
            Path parent = root.getParent();
            if (parent != null) {
                makeParents(parent);
                root = parent.toRealPath().resolve(root.getFileName().toString());
            }
            made = rootMade || make(root) ? root : null;
            BasicFileAttributes basic = Files.readAttributes(root, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (isLink(basic, root)) {
                throw new Unusable(unusable(root, LINK, null));
            }
            if (!basic.isDirectory()) {
                throw new Unusable(unusable(root, "it is not a folder", null));
            }
            Path probe;
            try {
                probe = newFile(root, ".zindle-owner-");
            } catch (IOException e) {
                throw new Unusable(unusable(root, text("cannot create a file in it, which belongs to ",
                        name(Files.getOwner(root, LinkOption.NOFOLLOW_LINKS))), e));
            }
            boolean acls = Files.getFileAttributeView(root, PosixFileAttributeView.class) == null;
            try {
                me = Files.getOwner(probe, LinkOption.NOFOLLOW_LINKS);
                myUid = acls ? -1 : (Integer) Files.getAttribute(probe, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            } finally {
                Files.deleteIfExists(probe);
            }
            UserPrincipal user = acls && me instanceof java.nio.file.attribute.GroupPrincipal ? processUser(root) : null;
            mine = thisUser(me, user);
            giveTo = mine.size() > 1 ? user : null;
            if (made != null) {
                firstMade = made;
            }
        }

        /**
         * Makes each missing folder down to dir (as the system makes them),
         * naming the one that cannot be made.
         */
        private static void makeParents(Path dir) throws Unusable {
            Path existing = dir;
            while (existing != null && !Files.isDirectory(existing)) {
                existing = existing.getParent();
            }
            int from = existing == null ? 0 : existing.getNameCount();
            for (int i = from; i < dir.getNameCount(); i++) {
                Path folder = dir.getRoot() != null ? dir.getRoot().resolve(dir.subpath(0, i + 1)) : dir.subpath(0, i + 1);
                try {
                    Files.createDirectory(folder);
                } catch (FileAlreadyExistsException e) {
                    // made by another JVM just now, or a file in the way
                    if (!Files.isDirectory(folder)) {
                        throw new Unusable(unusable(folder, "it is not a folder", null));
                    }
                } catch (IOException e) {
                    throw new Unusable(unusable(folder, "cannot create it", e));
                }
            }
        }

        /**
         * Refuses the root when a folder above it lets another user rename
         * what it holds, and so swap the root, between the checks and the load,
         * for a tree of their own. POSIX: each must be root's or this user's,
         * and sticky where others may write to it (as /tmp is). Windows: each
         * must belong to the system (SYSTEM, TrustedInstaller,
         * Administrators) or this user, and grant no one else
         * {@link #RENAMES}, which a drive's root and the temporary folders
         * grant no one.
         */
        void checkAbove() throws IOException {
            for (Path folder = root.getParent(); folder != null; folder = folder.getParent()) {
                String problem = aboveProblem(folder);
                if (problem != null) {
                    throw unusable(folder, text(problem, ": another user could swap ", root,
                            ", below it, for a folder of their own"), null);
                }
            }
        }

        private String aboveProblem(Path folder) throws IOException {
            if (Files.getFileAttributeView(folder, PosixFileAttributeView.class) != null) {
                // Numbers only: a name would be looked up (NSS) for each folder.
                Map<String, Object> unix = Files.readAttributes(folder, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
                int uid = (Integer) unix.get("uid");
                int mode = (Integer) unix.get("mode");
                String problem = posixAboveProblem((mode & 0170000) == 0120000, uid == 0, uid == myUid, mode);
                return problem == null ? null : problem.replace(OWNER, name(Files.getOwner(folder,
                        LinkOption.NOFOLLOW_LINKS))).replace(ME, name(me));
            }
            AclFileAttributeView acl = Files.getFileAttributeView(folder, AclFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (acl != null) {
                BasicFileAttributes basic = Files.readAttributes(folder, BasicFileAttributes.class,
                        LinkOption.NOFOLLOW_LINKS);
                return isLink(basic, folder) ? LINK : aclAboveProblem(acl.getOwner(), mine, system(), acl.getAcl());
            }
            return "its file system shows neither POSIX permissions nor ACLs: who may write to it cannot be told";
        }

        /** Makes dir when it is missing, then refuses it unless it is this user's alone. */
        void open(Path dir) throws IOException, Unusable {
            if (dir.equals(made) || make(dir)) {
                if (firstMade == null) {
                    firstMade = dir;
                }
                AclFileAttributeView acl = Files.getFileAttributeView(dir, AclFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS);
                if (acl != null && !Files.isSymbolicLink(dir)) {
                    // It inherited its parent's entries, which may let others in.
                    if (giveTo != null) {
                        acl.setOwner(giveTo);
                    }
                    acl.setAcl(privateAcl(giveTo != null ? giveTo : me, trusted(), acl.getAcl()));
                }
            }
            String problem = problem(dir, true);
            if (problem != null) {
                throw new Unusable(unusable(dir, problem, null));
            }
        }

        /** A file the loader has just made, given to this process's user where the files it makes go to a group. */
        void own(Path file) throws IOException {
            if (giveTo != null) {
                Files.setOwner(file, giveTo);
            }
        }

        /**
         * Windows: the ACL of the first folder this process made is set
         * apart from its parent's ("protected"), so that a change there (a
         * new entry that its children inherit) does not reach the libraries.
         * Java sets ACLs without that mark, so icacls sets it. Where it
         * cannot, every start's checks still refuse what a change lets in.
         */
        void protect() {
            // Nothing made, or POSIX: no environment read (its first read parses the whole environment).
            if (firstMade == null || Files.getFileAttributeView(firstMade, PosixFileAttributeView.class) != null
                    || Files.getFileAttributeView(firstMade, AclFileAttributeView.class) == null) {
                return;
            }
            String systemRoot = System.getenv("SystemRoot");
            if (systemRoot == null) {
                return;
            }
            try {
                Process icacls = new ProcessBuilder(protection(systemRoot, firstMade))
                        .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.appendTo(new File("NUL")))
                        .start();
                if (!icacls.waitFor(30, java.util.concurrent.TimeUnit.SECONDS)) {
                    icacls.destroy();
                }
            } catch (Exception e) {
                // not protected: the checks at each start remain (Exception: the
                // JVM's verifier would load InterruptedException at every start)
            }
        }

        /**
         * Removes this user's folders of their own (PREFIX and 32 hex digits)
         * that earlier starts left in the root's parent (Windows keeps a
         * loaded DLL; elsewhere a JVM that ended before it loaded): each that
         * is this user's, no link, and unchanged for an hour. A loaded DLL
         * cannot be removed, and its folder stays.
         */
        void removeStale(String prefix) {
            long before = System.currentTimeMillis() - 3600000L;
            try (java.nio.file.DirectoryStream<Path> entries = Files.newDirectoryStream(root.getParent())) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    if (!entry.equals(root) && name.startsWith(prefix) && name.length() == prefix.length() + 32) {
                        BasicFileAttributes basic = Files.readAttributes(entry, BasicFileAttributes.class,
                                LinkOption.NOFOLLOW_LINKS);
                        if (basic.isDirectory() && !isLink(basic, entry) && problem(entry, true) == null
                                && basic.lastModifiedTime().toMillis() < before) {
                            removeFlat(entry);
                        }
                    }
                }
            } catch (IOException | RuntimeException e) {
                // left for a later start
            }
        }

        /** Why a file or folder is not this user's alone; null when it is. */
        String problem(Path path, boolean folder) throws IOException {
            // One read of the attributes where there are POSIX ones (which are basic ones too).
            PosixFileAttributeView posix = Files.getFileAttributeView(path, PosixFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            PosixFileAttributes attributes = posix != null ? posix.readAttributes() : null;
            BasicFileAttributes basic = attributes != null ? attributes
                    : Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (isLink(basic, path)) {
                return LINK;
            }
            if (folder ? !basic.isDirectory() : !basic.isRegularFile()) {
                return folder ? "it is not a folder" : "it is not a file";
            }
            if (attributes != null) {
                if (!mine.contains(attributes.owner())) {
                    return belongs(attributes.owner(), me);
                }
                Set<PosixFilePermission> permissions = attributes.permissions();
                return permissions.contains(PosixFilePermission.GROUP_WRITE)
                        || permissions.contains(PosixFilePermission.OTHERS_WRITE)
                        ? "other users can write to it" : null;
            }
            AclFileAttributeView acl = Files.getFileAttributeView(path, AclFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (acl != null) {
                return aclProblem(acl.getOwner(), mine, system(), acl.getAcl());
            }
            return "its file system shows neither POSIX permissions nor ACLs: who may write to it cannot be told";
        }

        /** The system's principals and this user's. */
        private Set<UserPrincipal> trusted() {
            Set<UserPrincipal> trusted = new HashSet<UserPrincipal>(system());
            trusted.addAll(mine);
            return trusted;
        }

        /**
         * The system's own principals: those that may write to the Windows
         * folder. Read from its ACL, not by name, as Windows translates the
         * names of its principals. Empty elsewhere, or when it cannot be read.
         */
        private Set<UserPrincipal> system() {
            if (system == null) {
                system = Collections.emptySet();
                String windows = System.getenv("SystemRoot");
                try {
                    AclFileAttributeView view = windows == null ? null
                            : Files.getFileAttributeView(Paths.get(windows), AclFileAttributeView.class);
                    if (view != null) {
                        system = writers(view.getAcl());
                    }
                } catch (IOException | RuntimeException e) {
                    // none then: only this user's own entries pass
                }
            }
            return system;
        }

        /** Makes one private folder; false when it is there already. */
        private static boolean make(Path dir) throws IOException {
            try {
                if (dir.getFileSystem().supportedFileAttributeViews().contains("posix")) {
                    Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(permissions(true, false)));
                } else {
                    Files.createDirectory(dir);
                }
                return true;
            } catch (FileAlreadyExistsException e) {
                return false; // made by another JVM just now, or a file in the way: checked next
            }
        }
    }

    /** Stand-ins in {@link #posixAboveProblem}'s answer for the names of the folder's owner and of this user. */
    private static final String OWNER = "\u0000owner\u0000";
    private static final String ME = "\u0000me\u0000";

    private static final String LINK = "it is a link (symbolic link, junction or mount point): name the folder it leads to";

    /**
     * A symbolic link, or a folder that is a reparse point whose real path is
     * elsewhere (a junction, a mount point); not a folder that a cloud
     * client syncs (OneDrive), a reparse point that stays where it is. The
     * path is absolute, below the real path of the root's parent.
     */
    private static boolean isLink(BasicFileAttributes basic, Path path) {
        if (basic.isSymbolicLink() || !basic.isDirectory() || !basic.isOther()) {
            return basic.isSymbolicLink();
        }
        Path real;
        try {
            real = path.toRealPath();
        } catch (IOException e) {
            return true;
        }
        return isLink(false, true, path, real);
    }

    /** {@link #isLink(BasicFileAttributes, Path)} from what is read of the path: the decision alone. */
    static boolean isLink(boolean symbolicLink, boolean reparsePoint, Path path, Path realPath) {
        return symbolicLink || reparsePoint && !path.equals(realPath);
    }

    /**
     * Who counts as this user: the owner of the files this process makes,
     * and, where that is a group that this process's token holds as owner
     * (an elevated administrator's files belong to Administrators), the
     * process's own user as well, when it is known.
     */
    static Set<UserPrincipal> thisUser(UserPrincipal ownerOfNewFiles, UserPrincipal processUser) {
        Set<UserPrincipal> mine = new HashSet<UserPrincipal>();
        mine.add(ownerOfNewFiles);
        if (processUser != null && ownerOfNewFiles instanceof java.nio.file.attribute.GroupPrincipal) {
            mine.add(processUser);
        }
        return mine;
    }

    /**
     * This process's user on Windows, from its token
     * (com.sun.security.auth.module.NTSystem, by reflection: a JDK module
     * that a runtime image may leave out), looked up as a principal of the
     * file system of dir; null when it cannot be had.
     */
    private static UserPrincipal processUser(Path dir) {
        try {
            Class<?> nt = Class.forName("com.sun.security.auth.module.NTSystem");
            Object system = nt.getConstructor().newInstance();
            String domain = (String) nt.getMethod("getDomain").invoke(system);
            String name = (String) nt.getMethod("getName").invoke(system);
            return name == null ? null : dir.getFileSystem().getUserPrincipalLookupService()
                    .lookupPrincipalByName(domain != null ? text(domain, "\\", name) : name);
        } catch (Exception | LinkageError e) {
            return null;
        }
    }

    /** The command that protects dir's ACL from its parent's (keeping every entry it has): Windows's icacls. */
    static List<String> protection(String systemRoot, Path dir) {
        return Arrays.asList(text(systemRoot, "\\System32\\icacls.exe"), dir.toString(), "/inheritance:d", "/q");
    }

    /**
     * Why a folder above the root lets another user swap what it holds, on
     * POSIX; null when it does not: one that is a link, or belongs to
     * neither root nor this user, or that others may write to and that is
     * not sticky (where only a file's owner may rename it).
     */
    static String posixAboveProblem(boolean link, boolean rootsOwn, boolean mine, int mode) {
        if (link) {
            return LINK;
        }
        if (!rootsOwn && !mine) {
            return text("it belongs to ", OWNER, ", neither root nor this user (", ME, ")");
        }
        if ((mode & 022) != 0 && (mode & 01000) == 0) {
            return text("other users can write to it (mode ", Integer.toOctalString(mode & 07777),
                    "), and it is not sticky");
        }
        return null;
    }

    /**
     * What each of the loader's folders must grant no one but this user and
     * the system. A HashSet, not an EnumSet: an enum set reads its enum's
     * constants by reflection, on method handles from JDK 18 on, which would
     * be started at every load, in the class's initialiser.
     */
    static final Set<AclEntryPermission> WRITES = Collections.unmodifiableSet(new HashSet<AclEntryPermission>(
            Arrays.asList(AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA, AclEntryPermission.DELETE,
                    AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER)));

    /**
     * Why a file or folder with this owner and ACL is not this user's alone
     * (mine: see {@link #thisUser}); null when it is. Every entry that allows
     * one of {@link #WRITES} to a principal other than mine and the system's
     * own counts, whatever its flags: one that only its children inherit
     * reaches the libraries. Deny entries only take away.
     */
    static String aclProblem(UserPrincipal owner, Set<UserPrincipal> mine, Set<UserPrincipal> system,
            List<AclEntry> acl) {
        if (owner == null || !mine.contains(owner)) {
            return belongs(owner, mine.iterator().next());
        }
        for (AclEntry entry : acl) {
            if (entry.type() == AclEntryType.ALLOW && !mine.contains(entry.principal())
                    && !system.contains(entry.principal())) {
                Set<AclEntryPermission> granted = EnumSet.noneOf(AclEntryPermission.class);
                granted.addAll(entry.permissions());
                granted.retainAll(WRITES);
                if (!granted.isEmpty()) {
                    return text("other users can write to it: its ACL lets ", entry.principal().getName(), " ",
                            granted);
                }
            }
        }
        return null;
    }

    /**
     * What lets a principal swap a folder's entries or the folder itself,
     * on Windows: deleting or renaming what it holds (DELETE_CHILD), the
     * folder itself (DELETE, with a right to add entries to its parent), or
     * changing its ACL or owner to get those rights. Adding entries alone
     * (a drive's root, C:\Windows\Temp) lets no one move another's.
     */
    static final Set<AclEntryPermission> RENAMES = Collections.unmodifiableSet(new HashSet<AclEntryPermission>(
            Arrays.asList(AclEntryPermission.DELETE, AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL,
                    AclEntryPermission.WRITE_OWNER)));

    /**
     * Why a Windows folder above the root lets another user swap what it
     * holds; null when it does not: one that belongs to neither the system
     * nor this user, or whose ACL allows one of {@link #RENAMES} to anyone
     * else. Entries that only its children inherit do not count: each folder
     * on the way is checked itself.
     */
    static String aclAboveProblem(UserPrincipal owner, Set<UserPrincipal> mine, Set<UserPrincipal> system,
            List<AclEntry> acl) {
        if (owner == null || !mine.contains(owner) && !system.contains(owner)) {
            return text("it belongs to ", name(owner), ", neither the system nor this user (",
                    name(mine.iterator().next()), ")");
        }
        for (AclEntry entry : acl) {
            if (entry.type() == AclEntryType.ALLOW && !mine.contains(entry.principal())
                    && !system.contains(entry.principal()) && !entry.flags().contains(AclEntryFlag.INHERIT_ONLY)) {
                Set<AclEntryPermission> granted = EnumSet.noneOf(AclEntryPermission.class);
                granted.addAll(entry.permissions());
                granted.retainAll(RENAMES);
                if (!granted.isEmpty()) {
                    return text("other users can rename what it holds: its ACL lets ", entry.principal().getName(),
                            " ", granted);
                }
            }
        }
        return null;
    }

    /** The principals that an ACL allows one of {@link #WRITES}. */
    static Set<UserPrincipal> writers(List<AclEntry> acl) {
        Set<UserPrincipal> writers = new HashSet<UserPrincipal>();
        for (AclEntry entry : acl) {
            if (entry.type() == AclEntryType.ALLOW && !Collections.disjoint(entry.permissions(), WRITES)) {
                writers.add(entry.principal());
            }
        }
        return writers;
    }

    /**
     * The ACL of a folder the loader has just made, from the one it inherited:
     * me with every permission, for the folder and all it will hold, then the
     * entries there were, less every {@link #WRITES} of anyone but me and the
     * trusted (the system's own and this user's).
     */
    static List<AclEntry> privateAcl(UserPrincipal me, Set<UserPrincipal> system, List<AclEntry> inherited) {
        List<AclEntry> acl = new ArrayList<AclEntry>();
        acl.add(AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(me)
                .setPermissions(EnumSet.allOf(AclEntryPermission.class))
                .setFlags(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT).build());
        for (AclEntry entry : inherited) {
            if (entry.type() != AclEntryType.ALLOW || entry.principal().equals(me)
                    || system.contains(entry.principal())) {
                acl.add(entry);
                continue;
            }
            Set<AclEntryPermission> left = EnumSet.noneOf(AclEntryPermission.class);
            left.addAll(entry.permissions());
            left.removeAll(WRITES);
            if (!left.isEmpty()) {
                acl.add(AclEntry.newBuilder(entry).setPermissions(left).build());
            }
        }
        return acl;
    }

    private static String belongs(UserPrincipal owner, UserPrincipal me) {
        return text("it belongs to ", name(owner), ", not to this user (", name(me), ")");
    }

    private static String name(UserPrincipal principal) {
        return principal != null ? principal.getName() : "no one";
    }

    /**
     * Puts one library into dir unless an intact copy is there already. What
     * is written is first checked against the SHA-256 that the JAR gives for
     * it, the one that names the folder: a folder only ever receives the
     * bytes its name stands for, so a JAR whose sums are not its own (a
     * mistaken build) cannot put other bytes under another build's name. A
     * later start compares a file byte for byte with its JAR's, so holds the
     * same guarantee without a digest.
     */
    private static void place(Folders folders, Path dir, String library, byte[] bytes, String expected) {
        Path target = dir.resolve(library);
        if (intact(folders, target, bytes)) {
            return;
        }
        if (!expected.equals(hex(sha256(bytes)))) {
            throw new UnsatisfiedLinkError(text("zindle: ", library, " in the natives JAR does not match its SHA-256 ",
                    expected, ": the JAR is not as it was built; download or build it again"));
        }
        Path temporary = null;
        try {
            temporary = newFile(dir, text(library, "."));
            folders.own(temporary);
            Files.write(temporary, bytes);
            if (Files.getFileAttributeView(temporary, PosixFileAttributeView.class) != null) {
                Files.setPosixFilePermissions(temporary, permissions(true, true));
            }
            try {
                Files.move(temporary, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                throw unusable(dir, "it cannot rename files atomically", e);
            }
        } catch (IOException e) {
            // Windows refuses to replace a DLL that another process has loaded:
            // fine when that one is intact.
            if (!intact(folders, target, bytes)) {
                throw unusable(dir, text("cannot write ", library, " into it"), e);
            }
        } finally {
            if (temporary != null) {
                try {
                    Files.deleteIfExists(temporary);
                } catch (IOException e) {
                    // left behind; a later start ignores it
                }
            }
        }
    }

    /** The file holds these bytes, and is this user's alone. */
    private static boolean intact(Folders folders, Path file, byte[] bytes) {
        try {
            return Files.exists(file, LinkOption.NOFOLLOW_LINKS) && folders.problem(file, false) == null
                    && Files.size(file) == bytes.length && Arrays.equals(bytes, Files.readAllBytes(file));
        } catch (IOException e) {
            return false;
        }
    }

    /** Names the temporary files of this process: its id where it can be read, and the moment the class began. */
    private static String process;
    private static long made;

    /**
     * A new empty file in dir, private where there are POSIX permissions,
     * named PREFIX + this process, the clock and a counter + ".tmp"; created
     * (CREATE_NEW), never opened when it was there, and another name tried
     * while one is taken. The folders are proven this user's alone, so a
     * name must be unique, not unguessable: no SecureRandom, whose start-up
     * starts the security providers (tens of ms), as Files.createTempFile's
     * names would.
     */
    static synchronized Path newFile(Path dir, String prefix) throws IOException {
        if (process == null) {
            process = processId();
        }
        boolean posix = dir.getFileSystem().supportedFileAttributeViews().contains("posix");
        for (int tries = 0; ; tries++) {
            Path file = dir.resolve(new StringBuilder(prefix).append(process).append('-')
                    .append(Long.toString(System.nanoTime(), 36)).append('-').append(made++).append(".tmp")
                    .toString());
            try {
                return posix ? Files.createFile(file, PosixFilePermissions.asFileAttribute(permissions(false, false)))
                        : Files.createFile(file);
            } catch (FileAlreadyExistsException e) {
                if (tries == 99) {
                    throw e;
                }
            }
        }
    }

    /**
     * This process's id, from /proc/self on Linux (Java 8 has no
     * ProcessHandle, and java.lang.management costs more than the rest of the
     * loader); elsewhere a number of this JVM's.
     */
    private static String processId() {
        try {
            Path self = Paths.get("/proc/self");
            if (Files.isSymbolicLink(self)) {
                return Files.readSymbolicLink(self).toString();
            }
        } catch (IOException | RuntimeException e) {
            // no /proc here
        }
        return Integer.toHexString(System.identityHashCode(new Object()));
    }

    /**
     * rw------- (new files), rwx------ (folders, with execute) or rwxr-xr-x
     * (libraries, execute and others' read), without the EnumSet that
     * PosixFilePermissions.fromString makes.
     */
    private static Set<PosixFilePermission> permissions(boolean execute, boolean othersRead) {
        Set<PosixFilePermission> set = new HashSet<PosixFilePermission>();
        set.add(PosixFilePermission.OWNER_READ);
        set.add(PosixFilePermission.OWNER_WRITE);
        if (execute) {
            set.add(PosixFilePermission.OWNER_EXECUTE);
        }
        if (othersRead) {
            set.add(PosixFilePermission.GROUP_READ);
            set.add(PosixFilePermission.GROUP_EXECUTE);
            set.add(PosixFilePermission.OTHERS_READ);
            set.add(PosixFilePermission.OTHERS_EXECUTE);
        }
        return set;
    }


    private static final int[] K = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    /**
     * SHA-256 (FIPS 180-4) in plain Java: MessageDigest's first use starts the
     * security providers (tens of ms), for the few hundred bytes that name a
     * folder, and the libraries hashed once, when they are written.
     */
    static byte[] sha256(byte[] data) {
        int[] h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        // The message, a 1 bit, zeros, then its length in bits: whole 64-byte blocks.
        int whole = data.length / 64;
        int rest = data.length - whole * 64;
        byte[] tail = new byte[rest + 9 > 64 ? 128 : 64];
        System.arraycopy(data, whole * 64, tail, 0, rest);
        tail[rest] = (byte) 0x80;
        long bits = (long) data.length * 8;
        for (int i = 0; i < 8; i++) {
            tail[tail.length - 1 - i] = (byte) (bits >>> (8 * i));
        }
        int[] w = new int[64];
        for (int block = 0; block < whole; block++) {
            compress(h, w, data, block * 64);
        }
        for (int offset = 0; offset < tail.length; offset += 64) {
            compress(h, w, tail, offset);
        }
        byte[] out = new byte[32];
        for (int i = 0; i < 8; i++) {
            out[4 * i] = (byte) (h[i] >>> 24);
            out[4 * i + 1] = (byte) (h[i] >>> 16);
            out[4 * i + 2] = (byte) (h[i] >>> 8);
            out[4 * i + 3] = (byte) h[i];
        }
        return out;
    }

    private static void compress(int[] h, int[] w, byte[] b, int offset) {
        for (int i = 0; i < 16; i++) {
            int p = offset + 4 * i;
            w[i] = (b[p] & 0xff) << 24 | (b[p + 1] & 0xff) << 16 | (b[p + 2] & 0xff) << 8 | (b[p + 3] & 0xff);
        }
        for (int i = 16; i < 64; i++) {
            int s0 = Integer.rotateRight(w[i - 15], 7) ^ Integer.rotateRight(w[i - 15], 18) ^ (w[i - 15] >>> 3);
            int s1 = Integer.rotateRight(w[i - 2], 17) ^ Integer.rotateRight(w[i - 2], 19) ^ (w[i - 2] >>> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        int a = h[0], b1 = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], h1 = h[7];
        for (int i = 0; i < 64; i++) {
            int t1 = h1 + (Integer.rotateRight(e, 6) ^ Integer.rotateRight(e, 11) ^ Integer.rotateRight(e, 25))
                    + ((e & f) ^ (~e & g)) + K[i] + w[i];
            int t2 = (Integer.rotateRight(a, 2) ^ Integer.rotateRight(a, 13) ^ Integer.rotateRight(a, 22))
                    + ((a & b1) ^ (a & c) ^ (b1 & c));
            h1 = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b1;
            b1 = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b1;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += h1;
    }

    /** Lower-case hex digits. */
    static String hex(byte[] bytes) {
        StringBuilder hex = new StringBuilder(2 * bytes.length);
        for (byte b : bytes) {
            hex.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
        }
        return hex.toString();
    }
}
