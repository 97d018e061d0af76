// Themes read from the card: what is offered, what is refused and why nothing outside a theme's
// own folder is ever taken, and the picker's list.
#include <gtest/gtest.h>

#include <string>

#include "dexi/core/log.h"
#include "storage/tests/storage_fixture.h"
#include "widgets/kuvo_theme.h"
#include "widgets/theme_picker_model.h"

namespace {

// Checks theme reading against files written to a host folder that stands for the card, then the
// pure text helpers and the picker's model. Tests that touch storage write their files first and
// run the theme calls inside run(). Host paths start with "ext/", while the paths inside
// theme.json and those the calls return start with "/ext/". The helper tests need no storage and
// go through tables of cases, naming the failing case in the message.
const std::string kThemes = "ext/apps_assets/kuvo/themes/";

class KuvoThemeTest : public StorageTest {
protected:
    // Writes only theme.json, so a test must write the artwork itself. The path goes into the JSON
    // unescaped and therefore must not hold quotes or backslashes.
    void theme_file(const std::string& name, const std::string& bg_path) {
        write_host(kThemes + name + "/theme.json", "{\"bg_path\": \"" + bg_path + "\"}");
    }
};

// One theme object is read three times in a row, so each successful read must replace the name,
// path and type left by the one before.
TEST_F(KuvoThemeTest, ReadsImageAndAnimationThemesFromTheirFolders) {
    theme_file("waves", "/ext/apps_assets/kuvo/themes/waves/waves_72x16.anim");
    // The content is just the word "anim": reading a theme depends on the file's presence and
    // extension, not on a valid animation inside.
    write_host(kThemes + "waves/waves_72x16.anim", "anim");
    theme_file("logo", "/ext/apps_assets/kuvo/themes/logo/art/logo.png");
    // Artwork may lie in a subfolder of the theme's folder.
    write_host(kThemes + "logo/art/logo.png", "png");
    run([&](Storage*) {
        KuvoTheme* theme = kuvo_theme_alloc();
        KuvoThemeInfo info;
        ASSERT_TRUE(kuvo_theme_read(theme, "waves"));
        kuvo_theme_get_info(theme, &info);
        EXPECT_STREQ(info.name, "waves");
        EXPECT_STREQ(info.bg_path, "/ext/apps_assets/kuvo/themes/waves/waves_72x16.anim");
        EXPECT_EQ(info.bg_type, KuvoThemeFileTypeAnim);
        EXPECT_FALSE(kuvo_theme_is_default(theme));

        ASSERT_TRUE(kuvo_theme_read(theme, "logo"));
        kuvo_theme_get_info(theme, &info);
        EXPECT_EQ(info.bg_type, KuvoThemeFileTypeImage);

        // "kuvo" is the built-in theme whether or not a folder of that name exists.
        ASSERT_TRUE(kuvo_theme_read(theme, "kuvo"));
        // The object held "logo" until now, so the default flag and path show that the built-in
        // theme really replaced it.
        kuvo_theme_get_info(theme, &info);
        EXPECT_TRUE(kuvo_theme_is_default(theme));
        EXPECT_STREQ(info.bg_path, KUVO_THEME_DEFAULT_PATH);
        kuvo_theme_free(theme);
    });
}

// Every refusal keeps the theme as it was, so the application falls back to the one it had.
TEST_F(KuvoThemeTest, RefusedThemesLeaveTheThemeUnchanged) {
    struct Case {
        const char* name;
        // The text "-" is a second marker: theme.json is not written, but the folder exists
        // because another file is put into it.
        std::string config;  // theme.json's text; empty: no folder at all
        const char* log;     // what the device says, empty for nothing
    };
    // This file exists, so "borrow" can only be refused for where its path points, not for a
    // missing file.
    write_host(kThemes + "other/art.bin", "bin");
    // The target of "escape": its four ".." steps climb from the theme's folder through themes,
    // kuvo and apps_assets to ext, where secret.bin does exist.
    write_host("ext/secret.bin", "bin");
    // Present on the card, so the "sound" case fails on its extension and not on a missing file.
    write_host(kThemes + "sound/beep.snd", "snd");
    // Creates the noconfig folder without a theme.json, which separates a missing config from a
    // missing folder. The first is logged, the second is silent.
    write_host(kThemes + "noconfig/art.bin", "bin");
    const Case cases[] = {
        {"absent", "", ""},
        {"noconfig", "-", "Failed to open config file: /ext/apps_assets/kuvo/themes/noconfig/theme.json"},
        {"nokey", "{\"path\": \"x.bin\"}", "Failed to read bg_path key"},
        {"notjson", "bg_path", "Failed to read bg_path key"},
        {"sound", "{\"bg_path\": \"/ext/apps_assets/kuvo/themes/sound/beep.snd\"}",
         "Failed to parse file type from path /ext/apps_assets/kuvo/themes/sound/beep.snd"},
        {"missing", "{\"bg_path\": \"/ext/apps_assets/kuvo/themes/missing/art.bin\"}",
         "Failed to find file /ext/apps_assets/kuvo/themes/missing/art.bin"},
        // Artwork of another theme, or anywhere else on the card, is not this theme's.
        {"borrow", "{\"bg_path\": \"/ext/apps_assets/kuvo/themes/other/art.bin\"}", "outside the theme's folder"},
        {"escape", "{\"bg_path\": \"/ext/apps_assets/kuvo/themes/escape/../../../../secret.bin\"}",
         "outside the theme's folder"},
        {"dots", "{\"bg_path\": \"/ext/apps_assets/kuvo/themes/dots/./art.bin\"}", "outside the theme's folder"},
        // Names from the cloud are folder names, never paths.
        {"../../../..", "", "Refused theme name"},
        {"a/b", "", "Refused theme name"},
        {"", "", "Refused theme name"},
    };
    for (const Case& c : cases) {
        // The refused names, such as "../../../..", have an empty config, so they are never joined
        // into a host path here.
        if (!c.config.empty() && c.config != "-") write_host(kThemes + c.name + "/theme.json", c.config);
    }
    run([&](Storage*) {
        dexi_log_set_level(DexiLogLevelDebug);  // the reasons are Debug lines
        KuvoTheme* theme = kuvo_theme_alloc();
        for (const Case& c : cases) {
            // Clears the log for each case, otherwise a reason logged by an earlier case could
            // satisfy a later one.
            firmware_test_log_clear();
            EXPECT_FALSE(kuvo_theme_read(theme, c.name)) << c.name;
            // The same object goes through the whole table, so this also shows that a new theme
            // starts as the default and that no refusal changes it along the way.
            EXPECT_TRUE(kuvo_theme_is_default(theme)) << c.name;
            std::string log = firmware_test_log();
            // A missing folder must log nothing under the theme's tag; the other cases must
            // contain their text somewhere in the log.
            if (c.log[0] == '\0') {
                EXPECT_EQ(log.find("KuvoTheme"), std::string::npos) << c.name << ": " << log;
            } else {
                EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
            }
        }
        kuvo_theme_free(theme);
    });
}

// The check works on the path's text, part by part. "tt" shows that the name must match up to the
// slash, and "..a.bin" that only a whole ".." part is refused. A path that climbs out and returns
// to the same folder is still refused, as are empty parts and a different letter case.
TEST(KuvoThemePath, OnlyFilesBelowTheThemesOwnFolderAreInside) {
    struct Case {
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/ext/apps_assets/kuvo/themes/t/a.bin", true},
        {"/ext/apps_assets/kuvo/themes/t/sub/a.anim", true},
        {"/ext/apps_assets/kuvo/themes/t/..a.bin", true},
        {"/ext/apps_assets/kuvo/themes/t", false},
        {"/ext/apps_assets/kuvo/themes/t/", false},
        {"/ext/apps_assets/kuvo/themes/tt/a.bin", false},
        {"/ext/apps_assets/kuvo/themes/t//a.bin", false},
        {"/ext/apps_assets/kuvo/themes/t/../t/a.bin", false},
        {"/ext/apps_assets/kuvo/themes/t/sub/..", false},
        {"/EXT/apps_assets/kuvo/themes/t/a.bin", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kuvo_theme_path_is_inside("t", c.path), c.inside) << c.path;
}

// The file on the card is read within the JSON reader's limits; what it names is judged as text.
TEST(KuvoThemeConfig, ThemeJsonTextGivesThePathOrTheReason) {
    struct Case {
        const char* label;
        std::string text;
        // The first problem found: an unusable document or value gives NoPath, while a readable
        // path can still fail on its folder or its extension.
        KuvoThemeConfigProblem problem;
    };
    const std::string folder = "/ext/apps_assets/kuvo/themes/t/";
    // Forty nested arrays, placed before a good bg_path. Going past the depth limit must refuse
    // the whole text, even though the wanted key itself is fine.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    const Case cases[] = {
        {"animation", "{\"bg_path\": \"" + folder + "a.anim\"}", KuvoThemeConfigProblemNone},
        {"first of two keys", "{\"bg_path\": \"" + folder + "a.bin\", \"bg_path\": 1}", KuvoThemeConfigProblemNone},
        {"NUL bytes after the object", std::string("{\"bg_path\": \"") + folder + "a.png\"}\0\0", KuvoThemeConfigProblemNone},
        {"not an object", "[\"" + folder + "a.bin\"]", KuvoThemeConfigProblemNoPath},
        {"not a string", "{\"bg_path\": 3}", KuvoThemeConfigProblemNoPath},
        {"text after the object", "{\"bg_path\": \"" + folder + "a.bin\"} x", KuvoThemeConfigProblemNoPath},
        {"nested past the limit", "{\"x\": " + deep + ", \"bg_path\": \"" + folder + "a.bin\"}",
         KuvoThemeConfigProblemNoPath},
        {"path too long", "{\"bg_path\": \"" + folder + std::string(300, 'a') + ".bin\"}", KuvoThemeConfigProblemNoPath},
        {"NUL inside the path", "{\"bg_path\": \"" + folder + "a\\u0000.bin\"}", KuvoThemeConfigProblemFileType},
        {"escape", "{\"bg_path\": \"" + folder + "../u/a.bin\"}", KuvoThemeConfigProblemOutsideFolder},
        {"sound", "{\"bg_path\": \"" + folder + "a.snd\"}", KuvoThemeConfigProblemFileType},
    };
    for (const Case& c : cases) {
        KuvoThemeConfig config;
        EXPECT_EQ(kuvo_theme_config_parse("t", c.text.data(), c.text.size(), &config), c.problem) << c.label;
        if (c.problem == KuvoThemeConfigProblemNone) {
            // rfind with position 0 can match only at the start, so this tests that the path
            // begins with the theme's folder. The path is looked at only after a successful parse.
            EXPECT_EQ(std::string(config.bg_path).rfind(folder, 0), 0u) << c.label;
        }
    }
}

// Both .bin and .png count as images. Only the last extension decides, so "b.bin.txt" is refused,
// and the match is case-sensitive, so ".ANIM" is too.
TEST(KuvoThemeFileType, ExtensionGivesTheArtworkType) {
    // Starts at a value that is no artwork type, so the first comparison shows that the call wrote
    // its result.
    KuvoThemeFileType type = KuvoThemeFileTypeMax;
    EXPECT_TRUE(kuvo_theme_file_type_from_path("/a/b.bin", &type));
    EXPECT_EQ(type, KuvoThemeFileTypeImage);
    EXPECT_TRUE(kuvo_theme_file_type_from_path("/a/b.png", &type));
    EXPECT_EQ(type, KuvoThemeFileTypeImage);
    EXPECT_TRUE(kuvo_theme_file_type_from_path("/a/b.anim", &type));
    EXPECT_EQ(type, KuvoThemeFileTypeAnim);
    for (const char* path : {"/a/b.json", "/a/b.gif", "/a/b", "/a/b.bin.txt", "/a/b.ANIM"}) {
        EXPECT_FALSE(kuvo_theme_file_type_from_path(path, &type)) << path;
    }
}

TEST_F(KuvoThemeTest, PickerModelKeepsCopiesAndFindsThemesByName) {
    theme_file("waves", "/ext/apps_assets/kuvo/themes/waves/w.anim");
    write_host(kThemes + "waves/w.anim", "anim");
    run([&](Storage*) {
        ThemePickerModel* model = theme_picker_model_alloc();
        KuvoTheme* theme = kuvo_theme_alloc_default();
        theme_picker_model_add_item(model, theme);
        ASSERT_TRUE(kuvo_theme_read(theme, "waves"));
        // The theme object now says "waves", but the model still holds the default it copied
        // earlier. Had it kept the pointer, this would find index 0.
        EXPECT_EQ(theme_picker_model_get_item_index(model, theme), -1);
        theme_picker_model_add_item(model, theme);
        kuvo_theme_set_default(theme);  // the model's copy stays as it was added
        EXPECT_EQ(theme_picker_model_get_item_count(model), 2u);
        EXPECT_STREQ(kuvo_theme_get_name(theme_picker_model_get_item(model, 1)), "waves");
        // The object is the default again and matches the first copy, while item 1 is still
        // "waves".
        EXPECT_EQ(theme_picker_model_get_item_index(model, theme), 0);
        // The theme can go before the model, because the model owns separate copies.
        kuvo_theme_free(theme);
        theme_picker_model_free(model);
    });
}

}  // namespace
