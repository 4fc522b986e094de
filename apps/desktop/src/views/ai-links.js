// The outside addresses of the AI panel and guide, in one place. The page opens them only on
// a click and, in the guide, only while the user has switched outside links on.
export const LEMONADE_SITE_URL = "https://lemonade-server.ai/";
export const LEMONADE_RELEASES_URL = "https://github.com/lemonade-sdk/lemonade/releases/latest";
export const LMSTUDIO_SITE_URL = "https://lmstudio.ai/";
export const NVIDIA_DRIVERS_URL = "https://www.nvidia.com/drivers";

// Per guide path: label key and address.
export const GUIDE_LINKS = {
  lemonade: [["guideLinkLemonade", LEMONADE_SITE_URL]],
  lmstudio: [["guideLinkLmstudio", LMSTUDIO_SITE_URL]],
  nvidia: [["guideLinkNvidia", NVIDIA_DRIVERS_URL]],
  cpu: [],
};

export function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return String(url);
  }
}
