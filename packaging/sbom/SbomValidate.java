// SPDX-License-Identifier: Apache-2.0
// Validates CycloneDX JSON documents against the schema of their
// specification version, with the CycloneDX library, and parses them;
// prints each fault and exits 1 if there is one.
// Usage: java -cp CLASSPATH SbomValidate.java FILE...

import java.io.File;
import java.util.List;
import org.cyclonedx.Version;
import org.cyclonedx.exception.ParseException;
import org.cyclonedx.model.Bom;
import org.cyclonedx.parsers.JsonParser;

public class SbomValidate {
    public static void main(String[] args) throws Exception {
        int faults = 0;
        JsonParser parser = new JsonParser();
        for (String name : args) {
            File file = new File(name);
            List<ParseException> problems = parser.validate(file, Version.VERSION_16);
            for (ParseException problem : problems) {
                System.out.println("FAIL: " + name + ": " + problem.getMessage());
            }
            faults += problems.size();
            if (problems.isEmpty()) {
                Bom bom = parser.parse(file);
                System.out.println(name + ": valid CycloneDX " + bom.getSpecVersion() + ", "
                        + bom.getMetadata().getComponent().getPurl() + ", "
                        + bom.getComponents().size() + " components");
            }
        }
        System.exit(faults == 0 ? 0 : 1);
    }
}
