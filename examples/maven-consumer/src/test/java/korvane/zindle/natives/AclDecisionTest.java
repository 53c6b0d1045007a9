package korvane.zindle.natives;

import static java.util.Arrays.asList;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.UserPrincipal;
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
    static final class Principal implements UserPrincipal {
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

    static final Principal ME = new Principal("HOST\\me");
    static final Principal OTHER = new Principal("HOST\\other");
    static final Principal SYSTEM = new Principal("NT AUTHORITY\\SYSTEM");
    static final Principal ADMINISTRATORS = new Principal("BUILTIN\\Administrators");
    static final Principal CREATOR_OWNER = new Principal("CREATOR OWNER");
    static final Principal USERS = new Principal("BUILTIN\\Users");
    static final Principal EVERYONE = new Principal("Everyone");
    static final Principal INSTALLER = new Principal("NT SERVICE\\TrustedInstaller");

    static final Set<AclEntryPermission> FULL = EnumSet.allOf(AclEntryPermission.class);
    static final Set<AclEntryPermission> READ_EXECUTE = EnumSet.of(AclEntryPermission.READ_DATA,
            AclEntryPermission.READ_ATTRIBUTES, AclEntryPermission.READ_NAMED_ATTRS, AclEntryPermission.READ_ACL,
            AclEntryPermission.EXECUTE, AclEntryPermission.SYNCHRONIZE);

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

    static final Set<UserPrincipal> SYSTEM_PRINCIPALS = NativeLoader.writers(WINDOWS_FOLDER);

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
        String problem = NativeLoader.aclProblem(owner, me, SYSTEM_PRINCIPALS, acl);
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
            String problem = NativeLoader.aclProblem(ME, ME, SYSTEM_PRINCIPALS, asList(allow(ME, FULL),
                    allow(other, right)));
            assertTrue(problem != null && problem.contains(other.getName() + " [" + right + "]"),
                    other + ": " + problem);
        }
    }

    @Test
    void aFolderTheLoaderMakesKeepsOnlyWhatPassesAndWhatOthersMayRead() {
        List<AclEntry> inherited = asList(allow(SYSTEM, FULL), allow(EVERYONE, FULL),
                allow(USERS, READ_EXECUTE), allow(OTHER, AclEntryPermission.APPEND_DATA), deny(OTHER, FULL));
        List<AclEntry> made = NativeLoader.privateAcl(ME, SYSTEM_PRINCIPALS, inherited);
        assertNull(NativeLoader.aclProblem(ME, ME, SYSTEM_PRINCIPALS, made), made.toString());
        assertEquals(asList(allow(ME, FULL, AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT),
                allow(SYSTEM, FULL), allow(EVERYONE, EnumSet.complementOf(EnumSet.copyOf(NativeLoader.WRITES))),
                allow(USERS, READ_EXECUTE), deny(OTHER, FULL)), made);
    }
}
