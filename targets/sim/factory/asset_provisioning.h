// The factory's step for the simulated card: the build's asset bundle is copied to the card's
// "/ext/apps_assets" when the card is new or the bundle changed, as the factory would flash it.
//
// Only files the bundle holds are written, and only files an earlier bundle put there are removed,
// so whatever the device or its owner stored beside them (uploaded themes, data) stays. What was
// installed is remembered in the data folder ("asset_bundle.installed"), not on the card.
#pragma once

#include <string>

struct AssetProvisioning {
    bool installed = false;  // the card's assets were (re)written
    int files = 0;
    std::string problem;     // empty when all went well
};

// `bundle_dir` holds bundle.id and apps_assets/; `ext_dir` is the card's external volume folder;
// `data_dir` is where the record of what was installed lives. `force` rewrites even when the
// bundle did not change.
AssetProvisioning provision_card_assets(const std::string& bundle_dir, const std::string& ext_dir,
                                        const std::string& data_dir, bool force);
