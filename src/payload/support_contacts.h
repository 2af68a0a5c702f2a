// Where users are sent when a package image turns out damaged. The product's address closes the
// box for an image that cannot be opened, the maker's the box for a payload that is short or
// corrupt. Change them here, and only here.
#pragma once

#define PRODUCT_SUPPORT_ADDRESS "support@tonalis.example"
#define MAKER_SUPPORT_ADDRESS "installers@brindlewave.example"
