// Chooses the backdrop behind the interface from the settings. The live night scenes are not part of this
// build, so those choices show the key art with embers as well.
const FY = window.FY;
let embers = null;
let scene = '';

function apply(st) {
  const s = st.settings || {};
  const want = s.scene === 'off' ? 'still' : 'embers';
  const canvas = document.getElementById('backdrop-embers');
  if (want !== scene) {
    scene = want;
    document.body.dataset.scene = want;
    if (want === 'embers' && !embers && canvas && window.FYEmbers) embers = new window.FYEmbers(canvas);
    canvas.hidden = want !== 'embers';
  }
  // The embers rest while the game runs: the game wants the processor more.
  embers?.pause(!!st.game?.running || !!s.lite);
}

if (FY) {
  FY.hooks.norm.push(apply);
  FY.hooks.ready.push((st) => {
    apply(st);
    window.FYSplash?.step('scene', 'Building the background');
  });
  if (FY.ST?.settings) apply(FY.ST);
}
