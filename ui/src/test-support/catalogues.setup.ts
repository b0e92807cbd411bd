// The page waits for its catalogues before it mounts; the unit tests render and switch languages
// at will, so every document is in before a test file runs.
import { preloadLocales } from '@/i18n';

await preloadLocales();
