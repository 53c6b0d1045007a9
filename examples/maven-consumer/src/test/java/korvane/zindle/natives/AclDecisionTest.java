// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import static java.util.Arrays.asList;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Where the file system has ACLs instead of POSIX permissions (Windows), the
 * loader's verdict on a folder from its owner and ACL, with principals made
 * here: this user, another, the system's own (as read from the ACL of the
 * Windows folder) and groups that hold other users.
 */
class AclDecisionTest {
    /** A principal by identity, as the JVM's are by SID. */
    static class Principal implements UserPrincipal {
        private final String name;

        Principal(String name) {
            this.name = name;
        }

        @Override
        public String getName() {
            return name;
        }

        @Override
        public String toString() {
            return name;
        }
    }

    /** A group, as the JVM's principals of Windows's groups and aliases are. */
    static final class Group extends Principal implements GroupPrincipal {
        Group(String name) {
            super(name);
        }
    }

    static final Principal ME = new Principal("HOST\\me");
    static final Principal OTHER = new Principal("HOST\\other");
    static final Principal SYSTEM = new Principal("NT AUTHORITY\\SYSTEM");
    static final Principal ADMINISTRATORS = new Group("BUILTIN\\Administrators");
    static final Principal CREATOR_OWNER = new Principal("CREATOR OWNER");
    static final Principal USERS = new Group("BUILTIN\\Users");
    static final Principal AUTHENTICATED_USERS = new Group("NT AUTHORITY\\Authenticated Users");
    static final Principal EVERYONE = new Group("Everyone");
    static final Principal INSTALLER = new Principal("NT SERVICE\\TrustedInstaller");

    static final Set<AclEntryPermission> FULL = EnumSet.allOf(AclEntryPermission.class);
    static final Set<AclEntryPermission> READ_EXECUTE = EnumSet.of(AclEntryPermission.READ_DATA,
            AclEntryPermission.READ_ATTRIBUTES, AclEntryPermission.READ_NAMED_ATTRS, AclEntryPermission.READ_ACL,
            AclEntryPermission.EXECUTE, AclEntryPermission.SYNCHRONIZE);
    /** Windows's "Modify": read, write, run and delete, not DELETE_CHILD, WRITE_ACL or WRITE_OWNER. */
    static final Set<AclEntryPermission> MODIFY = EnumSet.complementOf(EnumSet.of(AclEntryPermission.DELETE_CHILD,
            AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER));

    static AclEntry allow(UserPrincipal who, Set<AclEntryPermission> permissions, AclEntryFlag... flags) {
        return AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(who).setPermissions(permissions)
                .setFlags(flags).build();
    }

    static AclEntry allow(UserPrincipal who, AclEntryPermission... permissions) {
        return allow(who, EnumSet.of(permissions[0], permissions));
    }

    static AclEntry deny(UserPrincipal who, Set<AclEntryPermission> permissions) {
        return AclEntry.newBuilder().setType(AclEntryType.DENY).setPrincipal(who).setPermissions(permissions)
                .build();
    }

    /** The ACL of a Windows folder, C:\Windows: who the system's own principals are. */
    static final List<AclEntry> WINDOWS_FOLDER = asList(
            allow(INSTALLER, FULL),
            allow(SYSTEM, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT),
            allow(ADMINISTRATORS, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT),
            allow(USERS, READ_EXECUTE, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT),
            allow(CREATOR_OWNER, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT,
                    AclEntryFlag.INHERIT_ONLY));

    static final Set<UserPrincipal> SYSTEM_PRINCIPALS = PrivateFolders.writers(WINDOWS_FOLDER);

    @Test
    void theSystemsOwnPrincipalsAreThoseThatMayWriteToTheWindowsFolder() {
        assertEquals(new HashSet<>(asList(INSTALLER, SYSTEM, ADMINISTRATORS, CREATOR_OWNER)), SYSTEM_PRINCIPALS);
    }

    /** This user, the owner, the ACL, and the words of the refusal (null: the folder is used). */
    static Stream<Arguments> folders() {
        return Stream.of(
                Arguments.of("a user's temporary folder", ME, ME, asList(allow(SYSTEM, FULL),
                        allow(ADMINISTRATORS, FULL), allow(ME, FULL)), null),
                Arguments.of("this user alone", ME, ME, asList(allow(ME, FULL)), null),
                Arguments.of("no entries at all", ME, ME, Collections.emptyList(), null),
                Arguments.of("others may read and run", ME, ME, asList(allow(ME, FULL),
                        allow(USERS, READ_EXECUTE), allow(EVERYONE, READ_EXECUTE)), null),
                Arguments.of("only denied to others", ME, ME, asList(allow(ME, FULL),
                        deny(EVERYONE, FULL)), null),
                Arguments.of("the folder of a service running as SYSTEM", SYSTEM, SYSTEM, asList(allow(SYSTEM, FULL),
                        allow(CREATOR_OWNER, FULL, AclEntryFlag.INHERIT_ONLY)), null),
                Arguments.of("another user's", ME, OTHER, asList(allow(ME, FULL)), "belongs to HOST\\other"),
                Arguments.of("owned by the system, not this user", ME, SYSTEM, asList(allow(ME, FULL)),
                        "belongs to NT AUTHORITY\\SYSTEM"),
                Arguments.of("no owner given", ME, null, asList(allow(ME, FULL)), "belongs to no one"),
                Arguments.of("another user may do anything", ME, ME, asList(allow(ME, FULL), allow(OTHER, FULL)),
                        "lets HOST\\other"),
                Arguments.of("allowed, then denied (the allow still counts)", ME, ME, asList(allow(OTHER, FULL),
                        deny(OTHER, FULL)), "lets HOST\\other"),
                Arguments.of("a drive's root: Users may add subfolders, for themselves", ME, ME,
                        asList(allow(ME, FULL), allow(USERS, AclEntryPermission.APPEND_DATA)), "APPEND_DATA"),
                Arguments.of("what only what it holds inherits counts too", ME, ME, asList(allow(ME, FULL),
                        allow(EVERYONE, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.INHERIT_ONLY)),
                        "lets Everyone"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("folders")
    void eachFolderIsUsedOrRefused(String name, UserPrincipal me, UserPrincipal owner, List<AclEntry> acl,
            String refusal) {
        String problem = PrivateFolders.aclProblem(owner, new HashSet<>(asList(me)), SYSTEM_PRINCIPALS, acl);
        if (refusal == null) {
            assertNull(problem, name);
        } else {
            assertTrue(problem != null && problem.contains(refusal), name + ": " + problem);
        }
    }

    /**
     * Each right that lets another user swap a library, alone (ADD_FILE and
     * ADD_SUBDIRECTORY are WRITE_DATA and APPEND_DATA by other names).
     */
    static Stream<AclEntryPermission> writes() {
        return Stream.of(AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA, AclEntryPermission.DELETE,
                AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("writes")
    void eachRightToChangeTheFolderIsRefusedToOthers(AclEntryPermission right) {
        for (UserPrincipal other : asList(OTHER, USERS, EVERYONE)) {
            String problem = PrivateFolders.aclProblem(ME, new HashSet<>(asList(ME)), SYSTEM_PRINCIPALS, asList(allow(ME, FULL),
                    allow(other, right)));
            assertTrue(problem != null && problem.contains(other.getName() + " [" + right + "]"),
                    other + ": " + problem);
        }
    }

    @Test
    void aFolderTheLoaderMakesKeepsOnlyWhatPassesAndWhatOthersMayRead() {
        List<AclEntry> inherited = asList(allow(SYSTEM, FULL), allow(EVERYONE, FULL),
                allow(USERS, READ_EXECUTE), allow(OTHER, AclEntryPermission.APPEND_DATA), deny(OTHER, FULL));
        List<AclEntry> made = PrivateFolders.privateAcl(ME, SYSTEM_PRINCIPALS, inherited);
        assertNull(PrivateFolders.aclProblem(ME, new HashSet<>(asList(ME)), SYSTEM_PRINCIPALS, made), made.toString());
        assertEquals(asList(allow(ME, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT),
                allow(SYSTEM, FULL), allow(EVERYONE, EnumSet.complementOf(EnumSet.copyOf(PrivateFolders.WRITES))),
                allow(USERS, READ_EXECUTE), deny(OTHER, FULL)), made);
    }

    /**
     * Who counts as this user: the owner of the files the process makes and,
     * where that is a group (an elevated administrator's files belong to
     * Administrators), the process's user from its token too.
     */
    static Stream<Arguments> users() {
        return Stream.of(
                Arguments.of("unelevated: its files are its user's", ME, ME, new HashSet<>(asList(ME))),
                Arguments.of("elevated: its files are Administrators'", ADMINISTRATORS, ME, new HashSet<>(asList(ADMINISTRATORS, ME))),
                Arguments.of("elevated, the token's user not known", ADMINISTRATORS, null, new HashSet<>(asList(ADMINISTRATORS))),
                Arguments.of("a service as SYSTEM", SYSTEM, SYSTEM, new HashSet<>(asList(SYSTEM))),
                Arguments.of("files of a user not the token's: no second user", ME, OTHER, new HashSet<>(asList(ME))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("users")
    void thisUserIsTheOwnerOfItsFilesAndItsTokensUserWhereTheyGoToAGroup(String name, UserPrincipal owner,
            UserPrincipal processUser, Set<UserPrincipal> expected) {
        assertEquals(expected, PrivateFolders.thisUser(owner, processUser), name);
    }

    /** Folders made elevated and unelevated, used either way: this user, the owner, the refusal (null: used). */
    static Stream<Arguments> elevation() {
        List<AclEntry> unelevated = PrivateFolders.privateAcl(ME, SYSTEM_PRINCIPALS, asList(allow(SYSTEM, FULL),
                allow(ADMINISTRATORS, FULL), allow(ME, FULL)));
        return Stream.of(
                Arguments.of("made unelevated, used elevated", new HashSet<>(asList(ADMINISTRATORS, ME)), ME, unelevated, null),
                Arguments.of("made elevated (given to the user), used unelevated", new HashSet<>(asList(ME)), ME,
                        PrivateFolders.privateAcl(ME, new HashSet<>(asList(SYSTEM, ADMINISTRATORS, ME)), asList(allow(SYSTEM, FULL),
                                allow(ADMINISTRATORS, FULL), allow(ME, FULL))), null),
                Arguments.of("made elevated by an older loader, used elevated", new HashSet<>(asList(ADMINISTRATORS, ME)),
                        ADMINISTRATORS, asList(allow(ADMINISTRATORS, FULL), allow(SYSTEM, FULL)), null),
                Arguments.of("made elevated by an older loader, used unelevated", new HashSet<>(asList(ME)), ADMINISTRATORS,
                        asList(allow(ADMINISTRATORS, FULL), allow(SYSTEM, FULL)), "belongs to BUILTIN\\Administrators"),
                Arguments.of("elevated, another user's", new HashSet<>(asList(ADMINISTRATORS, ME)), OTHER, asList(allow(OTHER, FULL)),
                        "belongs to HOST\\other"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("elevation")
    void aFolderMadeElevatedOrNotServesTheSameUserEitherWay(String name, Set<UserPrincipal> mine,
            UserPrincipal owner, List<AclEntry> acl, String refusal) {
        String problem = PrivateFolders.aclProblem(owner, mine, SYSTEM_PRINCIPALS, acl);
        if (refusal == null) {
            assertNull(problem, name);
        } else {
            assertTrue(problem != null && problem.contains(refusal), name + ": " + problem);
        }
    }

    /**
     * The folders above the root, as Windows makes them: each must belong to
     * the system or this user and let no one else rename what it holds (or
     * it, or change its ACL or owner). Adding entries is no such right.
     */
    static Stream<Arguments> above() {
        return Stream.of(
                Arguments.of("a drive's root", INSTALLER, asList(allow(ADMINISTRATORS, FULL), allow(SYSTEM, FULL),
                        allow(USERS, READ_EXECUTE), allow(AUTHENTICATED_USERS, AclEntryPermission.APPEND_DATA),
                        allow(AUTHENTICATED_USERS, MODIFY, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT,
                                AclEntryFlag.INHERIT_ONLY),
                        allow(CREATOR_OWNER, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT,
                                AclEntryFlag.INHERIT_ONLY)), null),
                Arguments.of("C:\\Users", SYSTEM, asList(allow(SYSTEM, FULL), allow(ADMINISTRATORS, FULL),
                        allow(USERS, READ_EXECUTE), allow(EVERYONE, READ_EXECUTE)), null),
                Arguments.of("a user's profile and temporary folder", ME, asList(allow(SYSTEM, FULL),
                        allow(ADMINISTRATORS, FULL), allow(ME, FULL)), null),
                Arguments.of("C:\\Windows\\Temp (a service's temporary folder)", SYSTEM, asList(allow(SYSTEM, FULL),
                        allow(ADMINISTRATORS, FULL), allow(USERS, AclEntryPermission.WRITE_DATA,
                                AclEntryPermission.APPEND_DATA, AclEntryPermission.EXECUTE),
                        allow(CREATOR_OWNER, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT,
                                AclEntryFlag.INHERIT_ONLY)), null),
                Arguments.of("elevated: a folder of Administrators'", ADMINISTRATORS, asList(allow(ADMINISTRATORS, FULL)),
                        null),
                Arguments.of("another user's", OTHER, asList(allow(OTHER, FULL)), "belongs to HOST\\other"),
                Arguments.of("a folder made in a drive's root: everyone may rename it (Modify)", ME,
                        asList(allow(ME, FULL), allow(AUTHENTICATED_USERS, MODIFY)), "[DELETE]"),
                Arguments.of("others may delete what it holds", SYSTEM, asList(allow(USERS,
                        AclEntryPermission.APPEND_DATA, AclEntryPermission.DELETE_CHILD)), "[DELETE_CHILD]"),
                Arguments.of("others may change its ACL", ME, asList(allow(EVERYONE, AclEntryPermission.WRITE_ACL)),
                        "[WRITE_ACL]"),
                Arguments.of("others may take it", ME, asList(allow(OTHER, AclEntryPermission.WRITE_OWNER)),
                        "[WRITE_OWNER]"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("above")
    void eachFolderAboveTheRootIsUsedOrRefused(String name, UserPrincipal owner, List<AclEntry> acl,
            String refusal) {
        String problem = PrivateFolders.aclAboveProblem(owner, new HashSet<>(asList(ME)), SYSTEM_PRINCIPALS, acl);
        if (refusal == null) {
            assertNull(problem, name);
        } else {
            assertTrue(problem != null && problem.contains(refusal), name + ": " + problem);
        }
    }

    /**
     * A folder that is a link: a symbolic link, or a reparse point whose real
     * path differs (a junction, a mount point); a folder that OneDrive syncs
     * is a reparse point that stays where it is.
     */
    static Stream<Arguments> links() {
        Path folder = Paths.get("C:\\Users\\me\\AppData\\Local\\Temp\\zindle-natives-me");
        return Stream.of(
                Arguments.of("a folder", false, false, folder, true, false),
                Arguments.of("a symbolic link", true, false, folder, false, true),
                Arguments.of("a junction", false, true, folder, false, true),
                Arguments.of("a mount point", false, true, folder, false, true),
                Arguments.of("a folder that OneDrive syncs", false, true, folder, true, false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("links")
    void linksAreRefusedAndCloudFoldersAreNot(String name, boolean symbolicLink, boolean reparsePoint, Path path,
            boolean realPathIsItself, boolean link) {
        Path real = realPathIsItself ? path : Paths.get("D:\\elsewhere");
        assertEquals(link, PrivateFolders.isLink(symbolicLink, reparsePoint, path, real), name);
    }

    /** The ACL of the first folder the loader makes is set apart from its parent's, keeping its entries. */
    @Test
    void theFirstFolderMadeIsProtectedFromItsParentsAcl() {
        Path folder = Paths.get("C:\\Users\\me\\AppData\\Local\\Temp\\zindle-natives-me");
        assertEquals(asList("C:\\Windows\\System32\\icacls.exe", folder.toString(), "/inheritance:d", "/q"),
                PrivateFolders.protection("C:\\Windows", folder));
        assertFalse(PrivateFolders.RENAMES.contains(AclEntryPermission.APPEND_DATA));
    }
}
