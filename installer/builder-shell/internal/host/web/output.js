'use strict';
// The game-folder page: choose, review and apply the folder where the playable game is written.
// Texts from the disk (paths, entry names) and from answers always go in as text, never as markup.
(function () {
  const byId = (id) => document.getElementById(id);
  const intro = byId('intro');
  const currentLine = byId('current');
  const form = byId('folder-form');
  const directory = byId('directory');
  const browse = byId('browse');
  const preview = byId('preview');
  const review = byId('review');
  const reviewTitle = byId('review-title');
  const reviewPath = byId('review-path');
  const reviewDescription = byId('review-description');
  const entries = byId('entries');
  const confirmLabel = byId('confirm-label');
  const confirmBox = byId('confirm');
  const apply = byId('apply');
  const status = byId('status');

  const page = { plan: null, busy: false, saved: false, current: '' };
  const feedback = () => window.workshopFeedback;

  async function call(path, body) {
    const init = body === undefined
      ? { method: 'GET', cache: 'no-store' }
      : { method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
    const helper = feedback();
    if (helper) {
      const response = await helper.request(path, init);
      return helper.readJSON(response);
    }
    const response = await fetch(path, init);
    let answer = null;
    try {
      answer = await response.json();
    } catch (ignored) {
      answer = null;
    }
    if (!response.ok) {
      const text = answer && typeof answer.error === 'string' && answer.error ? answer.error : String(response.status);
      throw new Error(text);
    }
    return answer;
  }

  function updateControls() {
    const locked = page.busy || page.saved;
    for (const control of [directory, browse, preview, confirmBox]) control.disabled = locked;
    apply.disabled = locked || !page.plan || (page.plan.existing === true && !confirmBox.checked);
  }

  function dropPlan() {
    page.plan = null;
    review.hidden = true;
    confirmBox.checked = false;
    updateControls();
  }

  async function run(action) {
    if (page.busy || page.saved) return;
    page.busy = true;
    const helper = feedback();
    if (helper) helper.clear(status);
    status.textContent = 'Working…';
    updateControls();
    try {
      await action();
    } catch (error) {
      dropPlan();
      status.textContent = error && error.message ? error.message : String(error);
      if (helper) helper.show(status, error, { operation: 'Choose game folder' });
    } finally {
      page.busy = false;
      updateControls();
    }
  }

  function showPlan(plan) {
    page.plan = plan;
    directory.value = plan.directory;
    reviewPath.textContent = plan.directory;
    if (plan.game) {
      reviewTitle.textContent = 'Existing game folder';
      reviewDescription.textContent = 'An existing KelvarondRecomp installation was detected. The Workshop will use its settings, assets, ROM and saves directly; no import is needed. You can play or rebuild the game from there.';
    } else if (plan.existing) {
      reviewTitle.textContent = 'Non-empty destination';
      reviewDescription.textContent = 'This folder contains files but is not a recognized game installation. A dedicated game subfolder is recommended. Existing unrelated files will be left alone.';
    } else {
      reviewTitle.textContent = 'New game folder';
      reviewDescription.textContent = 'This destination is empty or does not exist yet. The Builder will start a new portable game installation here. You can optionally import data from another folder later in the Workshop.';
    }
    entries.replaceChildren();
    for (const name of Array.isArray(plan.entries) ? plan.entries : []) {
      const item = document.createElement('li');
      item.textContent = name;
      entries.appendChild(item);
    }
    confirmLabel.hidden = !plan.existing;
    review.hidden = false;
    if (page.current) apply.textContent = 'Save for next launch';
    else if (plan.game) apply.textContent = 'Open existing installation';
    else apply.textContent = 'Use this game folder';
    status.textContent = page.current
      ? 'This session will keep using its current game folder. The new choice takes effect after you close and reopen the Builder.'
      : 'Ready to continue. No game files have been changed.';
  }

  directory.addEventListener('input', dropPlan);
  confirmBox.addEventListener('change', updateControls);

  browse.addEventListener('click', () => run(async () => {
    dropPlan();
    const answer = await call('choose', {});
    if (answer.directory) directory.value = answer.directory;
    status.textContent = 'Review the exact destination before continuing.';
  }));

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      dropPlan();
      showPlan(await call('review', { directory: directory.value }));
    });
  });

  apply.addEventListener('click', () => run(async () => {
    const answer = await call('apply', { revision: page.plan ? page.plan.revision : '', confirm: confirmBox.checked });
    page.saved = true;
    if (answer.restartRequired) {
      status.textContent = 'Saved. Close this dialog, finish or save your work, then close and reopen the Builder to use: ' + answer.directory;
    } else {
      status.textContent = 'Starting the Workshop…';
      window.location.replace('../../');
    }
  }));

  run(async () => {
    const state = await call('state');
    directory.value = state.next || state.candidate || '';
    page.current = state.current || '';
    if (page.current) {
      currentLine.textContent = 'Current game folder: ' + page.current;
      currentLine.hidden = false;
      intro.textContent = 'Choose a game folder for the next launch. Your current build, editor and files will keep using the folder shown below until you close and reopen the Builder. Changing folders does not copy data; use Import previous installation if needed.';
    }
    status.textContent = state.warning || '';
  });
}());
