// Every test file starts with the icon shards loaded, as a page is once its icons have come.
import { loadAllIcons } from './icons/iconShards';

await loadAllIcons();
