// The serial configuration page of the DTU with 17 scripts walked with the wheel, the Tab key and the pointer
// (see configWalk.ts).
import { describeWalk, serialWalkStart, WALKS } from './configWalk.ts';

describeWalk('serial DTU with 17 scripts configuration page walked', WALKS.dtu, () => serialWalkStart(WALKS.dtu));
