'use strict';
// Opening the popup saves the page the user is looking at.
chrome.runtime.sendMessage({type: 'save'}, (answer) => {
  const state = document.getElementById('state');
  if (!answer)
    state.textContent = '没存上：插件没有回应';
  else if (answer.ok)
    state.textContent = '已存进 varo';
  else
    state.textContent = '没存上：' + answer.error;
});
