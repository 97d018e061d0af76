// The factory's step for the simulated card: the build's asset bundle is copied to the card's
// "/ext/apps_assets" (and its recovery resources to "/bkp/recovery") when the card is new or the
// bundle changed, as the factory would flash it.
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

// `bundle_dir` holds bundle.id, apps_assets/ and recovery/; `ext_dir` and `bkp_dir` are the card's
// external and backup volume folders; `data_dir` is where the record of what was installed lives.
// `force` rewrites even when the bundle did not change.
AssetProvisioning provision_card_assets(const std::string& bundle_dir, const std::string& ext_dir,
                                        const std::string& bkp_dir, const std::string& data_dir, bool force);
